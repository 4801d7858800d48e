/*
 * Hands the parent to QObject and leaves authorizationInvalidated empty until assigned.
 */
#include "api/APIClient.h"

APIClient::APIClient(QObject* parent) : QObject(parent) {}
