/*
 * Sets the starting values: an unreachable service, two build settings and the system clock.
 */
#include "app/store/AppEnvironment.h"

#include "domain/core/BuildSettings.h"
#include "domain/core/Clock.h"

AppEnvironment::AppEnvironment()
    : service(APIClient::Configuration::unreachable()), localAcceptanceBuild(BuildSettings::localAcceptance),
      productWebsite(QString::fromUtf8(BuildSettings::productWebsiteUrl)), clock(&Clock::system())
{}
