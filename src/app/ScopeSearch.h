#pragma once
// Port autodetect and scope search: every "Scope Sources" command.
#include "engine/PortSearch.h"

#include <QString>
#include <atomic>

class QAction;
class QWidget;
class ProgressBox;
class PortMenuSet;
class ScopePort;

// Both run on the window's thread or on the worker (the port report and "Temp
// Free", which wait for a window of their own, only there); what they show and
// read of the menus goes to the window's thread. With cancel, the processing box's
// Cancel sets it and the search stops at its next step.
bool ChooseScopeSource(QAction* item, ScopePort& port, PortMenuSet& menus, QString& selection,
                       std::atomic<bool>* cancel = nullptr);
void ChangePort(QAction* item, ScopePort& port, PortMenuSet& menus, QString& selection, bool search,
                std::atomic<bool>* cancel = nullptr);
// Baud rate at which a handbox answered, or -1; letter gets the presence letter.
int TestBauds(ScopePort& port, PortMenuSet& menus, ProgressBox* box, QChar& letter, int type);
