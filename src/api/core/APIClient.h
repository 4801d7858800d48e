#pragma once

#include "api/account/AccountEndpoints.h"
#include "api/ai/AIEndpoints.h"
#include "api/core/APITransport.h"
#include "api/library/LibraryEndpoints.h"
#include "api/recognition/RecognitionEndpoints.h"
#include "api/status/StatusEndpoints.h"
#include "api/update/UpdateEndpoints.h"
#include "domain/core/Clock.h"

// The one client of the service's HTTP API: the transport with every resource's endpoints on it,
// so callers reach them all on one object (`api.me()`, `api.fetchUserLibrary(…)`). Each group of
// endpoints is its own class over the transport alone; this class only puts them together. Main
// thread, like the transport.
class APIClient : public APITransport,
                  public AccountEndpoints,
                  public LibraryEndpoints,
                  public AIEndpoints,
                  public UpdateEndpoints,
                  public RecognitionEndpoints,
                  public StatusEndpoints
{
    Q_OBJECT
    Q_DISABLE_COPY(APIClient)
public:
    // Time-outs and the recognition's retry waits run on `clock`. Without `recoverAuthorization`,
    // a token the service rejects is invalidated at once.
    explicit APIClient(Configuration configuration = Configuration::standard(), Clock& clock = Clock::system(),
                       RecoverAuthorization recoverAuthorization = {}, QObject* parent = nullptr);
    ~APIClient() override;
};
