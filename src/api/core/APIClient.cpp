#include "api/core/APIClient.h"

APIClient::APIClient(Configuration configuration, Clock& clock, RecoverAuthorization recoverAuthorization,
                     QObject* parent)
    : APITransport(std::move(configuration), clock, std::move(recoverAuthorization), parent),
      // The transport base is complete before the groups are made; a bare `*this` would also match
      // their copy constructors.
      AccountEndpoints(static_cast<APITransport&>(*this)), LibraryEndpoints(static_cast<APITransport&>(*this)),
      AIEndpoints(static_cast<APITransport&>(*this)), UpdateEndpoints(static_cast<APITransport&>(*this)),
      RecognitionEndpoints(static_cast<APITransport&>(*this)), StatusEndpoints(static_cast<APITransport&>(*this))
{}

APIClient::~APIClient() = default;
