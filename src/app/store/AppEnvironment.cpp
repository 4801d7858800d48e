#include "app/store/AppEnvironment.h"

#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"

AppEnvironment::AppEnvironment()
    : service(APIClient::Configuration::unreachable()), localAcceptanceBuild(BuildSettings::localAcceptance),
      clock(&Clock::system())
{}
