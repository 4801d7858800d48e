#include "app/store/AppEnvironment.h"

#include "domain/core/Clock.h"

AppEnvironment::AppEnvironment() : service(APIClient::Configuration::unreachable()), clock(&Clock::system()) {}
