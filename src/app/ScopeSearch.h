#pragma once
// Port autodetect and scope search: every "Scope Sources" command.
#include "engine/PortSearch.h"

#include <QString>

class QAction;
class QWidget;
class TFProcbox;
class TScopePort;

// The main window's OnSelectPort, which the search retries through.
using TSelectPortFn = void (*)(QAction* item);
extern TSelectPortFn OnSelectPortHook;

bool ChooseScopeSource(QAction* item, TScopePort& port, QString& selection);
void ChangePort(QAction* item, TScopePort& port, QString& selection, bool search);
// Baud rate at which a handbox answered, or -1; letter gets the presence letter.
int TestBauds(TScopePort& port, TFProcbox* box, QChar& letter, int type);
