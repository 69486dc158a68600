#pragma once
// Mode, download-mode and baud commands.
#include "protocol/Models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

class ScopePort;

constexpr std::array<int, 10> BaudTable = {115200, 57600, 38400, 28800, 19200,
                                           14400,  9600,  4800,  2400,  1200};
constexpr char kAck = 0x06;
constexpr char kEot = 0x04;
// The ACK as a command: the mode query.
inline const QByteArray kAckBytes(1, kAck);

// "A" -> "Alt/AZ" and so on; empty or ACK -> " "; other bytes unchanged.
QString ModeText(const QByteArray& reply);
QString GetScopeMode(ScopePort& port);
bool EnterDownloadMode(ScopePort& port);
// The model code as the handbox was identified, before download mode gave it
// its download-mode code: what it is again once it has left download mode.
int ModelOutOfDownload(const ScopePort& port);
void RaiseDownloadBaud(ScopePort& port);
void OfferFasterBaud(ScopePort& port);
bool SetScopeBaud(ScopePort& port, int baud);
int GetUserDataFree(ScopePort& port);
// The rates a model takes: 9600 always, an Autostar II also the others it can set.
QList<int> HandboxBauds(int model, const ModelRecordTable& models = BuiltInModels());
// Takes the port's rate as the connection's rate and shows it in the menus.
void NoteScopeBaud(ScopePort& port);
