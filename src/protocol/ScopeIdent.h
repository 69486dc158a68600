#pragma once
// Handbox identification.
#include "protocol/Models.h"

#include <QString>
#include <functional>

class ScopePort;

void ValidateMount(ScopePort& port);
QString GetFirmwareDate(ScopePort& port);
QString GetFirmwareTime(ScopePort& port);
QString ReadURValue(ScopePort& port, int a, int b, int c);
// The mount number for an Autostar II model from a ":uR01,9,1#" reply.
int MountParamFromReply(int model, const QString& reply,
                        const ModelRecordTable& models = BuiltInModels());
