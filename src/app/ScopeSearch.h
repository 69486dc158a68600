#pragma once
// Port autodetect and scope search: every "Scope Sources" command.
#include "engine/PortSearch.h"

#include <QString>

class QAction;
class QWidget;
class TFProcbox;
class TPortMenus;
class TScopePort;

bool ChooseScopeSource(QAction* item, TScopePort& port, TPortMenus& menus, QString& selection);
void ChangePort(QAction* item, TScopePort& port, TPortMenus& menus, QString& selection,
                bool search);
// Baud rate at which a handbox answered, or -1; letter gets the presence letter.
int TestBauds(TScopePort& port, TPortMenus& menus, TFProcbox* box, QChar& letter, int type);
