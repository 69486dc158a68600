#pragma once
// Handbox identification.
#include "protocol/Models.h"

#include <QString>
#include <functional>

class TScopePort;

void ValidateMount(TScopePort& port);
QString GetFirmwareDate(TScopePort& port);
QString GetFirmwareTime(TScopePort& port);
QString ReadURValue(TScopePort& port, int a, int b, int c);
// The mount number for an Autostar II model from a ":uR01,9,1#" reply.
int MountParamFromReply(int model, const QString& reply,
                        const TModelTable& models = BuiltInModels());
