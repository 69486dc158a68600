/*
 * Turns the COM ports and baud rates found on the machine into the entries of two menus and hands
 * clicks on them to the window's handlers. The probes wait on devices and return plain data; the
 * Show functions then build or change entries from it, and RunProbe joins the two halves. Entries
 * are known by the integer tag in their data, not by caption. Choosing a port goes from
 * TakePortRates to ShowBauds and on to UpdateBaudMenu, which marks the current rate and refreshes
 * the status line.
 */
#include "app/PortMenus.h"

#include "platform/ComPortMap.h"
#include "platform/DeviceEnum.h"
#include "platform/Guard.h"
#include "protocol/ScopeModes.h"
#include "protocol/ScopeState.h"
#include "serial/PortChoices.h"
#include "serial/SerialTrans.h"
#include "util/GuiThread.h"
#include "util/Prompter.h"
#include "util/StdFuncsMisc.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kRefreshPortsFailed = "Error in RefreshPorts for COM";
const QString kPossibleBaudsFailed = "Failed to get Possible Bauds for COM";

// Removes every entry now; the objects go later, since the entry whose handler
// is running may be among them (an AutoDetect rebuilds the menu it came from).
void RemoveAllItems(QMenu* menu) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    menu->removeAction(a);
    if (a->parent() == menu) a->deleteLater();
  }
}

QAction* AddSeparator(QMenu* menu) {
  // No text: a style may draw a separator's text beside its line.
  QAction* a = menu->addSeparator();
  a->setData(kTagSeparator);
  return a;
}

// Tells ports from command entries by tag alone, so a command's tag must be a number IsComNumber
// refuses.
bool IsComItem(const QAction* a) {
  const int tag = ItemTag(a);
  return !a->isSeparator() && IsComNumber(tag);
}
} // namespace

int ItemTag(const QAction* item) {
  return item ? item->data().toInt() : 0;
}

// ---- Menus ------------------------------------------------------------------------

PortMenuSet::PortMenuSet(QMenu* portMenu, QMenu* baudMenu, MenuHandler portClick,
                         MenuHandler baudClick)
    : m_portMenu(portMenu), m_baudMenu(baudMenu), m_portClick(std::move(portClick)),
      m_baudClick(std::move(baudClick)) {
  // The menu's own action gets tag 0, which ChangePort reads as a request for AutoDetect over this
  // menu.
  if (m_portMenu) m_portMenu->menuAction()->setData(0);
}

void PortMenuSet::ShowStatus(const QString& text) const {
  if (m_statusPanel) m_statusPanel(text);
}

void PortMenuSet::SelectPort(QAction* item) const {
  if (m_selectPort) m_selectPort(item);
}

// The handlers own the check marks (the toggle of "Check for Scopes", the
// baud mark after a refused rate), so Qt's own toggle on trigger is undone first.
void PortMenuSet::PortTriggered(QAction* item) {
  RunGuarded([this, item] {
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    if (m_portClick) m_portClick(item);
  });
}

void PortMenuSet::MarkBauds(int baud) {
  if (!m_baudMenu) return;
  for (QAction* a : m_baudMenu->actions())
    if (a->isCheckable()) a->setChecked(ItemTag(a) == baud);
}

void PortMenuSet::BaudTriggered(QAction* item) {
  RunGuarded([this, item] {
    // Qt has already moved the check to the clicked rate. With 9600 marked and 19200 clicked, this
    // puts the check back on 9600; it moves once UpdateBaudMenu reads the new rate from the port.
    MarkBauds(m_markedBaud);
    if (m_baudClick) m_baudClick(item);
  });
}

QAction* PortMenuSet::AddPortItem(const QString& caption, int tag, QAction* before) {
  QAction* a = new QAction(caption, m_portMenu);
  // A null before appends. The item is the menu's child, which is what lets RemoveAllItems delete
  // it.
  m_portMenu->insertAction(before, a);
  a->setData(tag);
  QObject::connect(a, &QAction::triggered, a, [this, a] { PortTriggered(a); });
  return a;
}

// One entry per COM port present, in port order, placed before the given entry
// (at the end for none).
void PortMenuSet::AddComItems(const std::vector<PortChoice>& choices, QAction* before) {
  for (const PortChoice& choice : choices)
    AddPortItem(choice.Caption, choice.Number, before);
}

void PortMenuSet::ClearBaudMenu() {
  RemoveAllItems(m_baudMenu);
  // The group is a child of the menu, so without this each rebuild would leave another one behind.
  if (m_baudGroup) m_baudGroup->deleteLater();
  m_baudGroup = nullptr;
}

void MenuLinkEvents::BaudChanged(ScopePort& port) {
  RunOnGui([&] { m_menus.UpdateBaudMenu(port); });
}

void MenuLinkEvents::Search(ScopePort& port) {
  if (m_search) {
    m_search(port);
    return;
  }
  // With no search given, this acts as a click on AutoDetect. The request is dropped afterwards
  // even if the menu has no such entry yet; the path above leaves the flag alone.
  RunOnGui([&] {
    if (QAction* autoDetect = m_menus.AutoDetectItem()) autoDetect->trigger();
    port.Recovery.SearchWanted = false;
  });
}

// ---- Probes, on the thread that may wait -----------------------------------------------

void PortMenuSet::BeforeProbe() const {
  if (m_beforeProbe) m_beforeProbe();
}

PortsFound PortMenuSet::ProbePorts(const ScopePort& port) const {
  BeforeProbe();
  PortsFound found;
  found.Text = "Ports Found ";
  found.Choices = ListPortChoices(found.Text);
  QList<int> numbers;
  for (const PortChoice& choice : found.Choices) {
    numbers << choice.Number;
    found.Devices.insert(choice.Number, ComDevicePath(choice.Number));
  }
  found.States = ProbePortStates(port, numbers);
  return found;
}

std::vector<PortState> PortMenuSet::ProbePortStates(const ScopePort& port,
                                                    const QList<int>& numbers) const {
  BeforeProbe();
  std::vector<PortState> states;
  for (int n : numbers) {
    // Ports are tried in order and the first failure ends the walk. With 1, 3 and 5 listed and 3
    // throwing, only 1 gets a state, the prompt names COM3, and ShowPortStates later leaves 3 and
    // 5 as they were.
    try {
      // The port this program holds carries the mark.
      states.push_back({n, PortSelectable(port, n), port.Open() && n == port.ComNumber()});
    } catch (const std::exception&) {
      PromptPlain(kRefreshPortsFailed + QString::number(n));
      break;
    }
  }
  return states;
}

std::optional<QList<int>> PortMenuSet::TakePortRates(ScopePort& port, int n) const {
  BeforeProbe();
  // A failure to select or open the port goes to the caller. Only a failed read of the rates is
  // caught below: the port then stays in use, and ShowBauds leaves the baud menu empty.
  port.SetComNumber(n);
  if (!port.Open()) port.SetOpen(true);
  if (!m_baudMenu) return std::nullopt;
  try {
    return port.SettableBauds();
  } catch (const std::exception&) {
    PromptPlain(kPossibleBaudsFailed + QString::number(n));
    return std::nullopt;
  }
}

void PortMenuSet::RunProbe(std::function<void()> probe, std::function<void()> show) const {
  if (m_probeRunner) {
    m_probeRunner(std::move(probe), std::move(show));
    return;
  }
  probe();
  show();
}

// ---- Menus from what the probes found ----------------------------------------------------

void PortMenuSet::ShowPorts(const PortsFound& found) {
  RemoveAllItems(m_portMenu);
  ClearBaudMenu();
  if (!m_portMenu) return;
  AddPortItem("Temp Free", kTagTempFree);
  AddPortItem("None", kTagNone);

  AddComItems(found.Choices, nullptr);
  m_listedDevices = found.Devices;

  // Comes right after the ports because ShowComItems uses it as the anchor before which new port
  // entries go.
  m_autoDetectItem = AddPortItem("AutoDetect", kTagAutoDetect);
  AddSeparator(m_portMenu);
  m_checkForScopesItem = AddPortItem("Check for Scopes", kTagCheckForScopes);
  m_checkForScopesItem->setCheckable(true);
  // A full rebuild turns the check on again, while ShowComItems leaves it as the user set it.
  m_checkForScopesItem->setChecked(true);
  AddPortItem("Get COM ports Details", kTagPortDetails);
  ShowPortStates(found.States);
}

bool PortMenuSet::PortItemsBuilt() const {
  // The saved pointer is only compared, not followed, since the entry it names may have been
  // deleted with an emptied menu.
  return m_portMenu && m_autoDetectItem && m_portMenu->actions().contains(m_autoDetectItem);
}

void PortMenuSet::RebuildPortItemsLater(ScopePort& port,
                                        std::function<void(const QList<int>& listed)> done) {
  if (!PortItemsBuilt()) return;
  // Shared because probe and show may run after this call has returned. The menu set and the port
  // are not copied, so both have to outlive the two steps.
  auto found = std::make_shared<PortsFound>();
  RunProbe([this, &port, found] { *found = ProbePorts(port); },
           [this, found, done = std::move(done)] {
             // Rebuilt from scratch meanwhile, the menu lists what that build found.
             if (!PortItemsBuilt()) return;
             const QList<int> listed = ShowComItems(*found);
             if (done) done(listed);
           });
}

QList<int> PortMenuSet::ShowComItems(const PortsFound& found) {
  QList<int> listed;
  if (!PortItemsBuilt()) return listed;
  for (QAction* a : m_portMenu->actions())
    if (IsComItem(a)) {
      // Taken out at once so that ListedComNumbers below sees just the new entries, though the old
      // objects live until the event loop deletes them.
      m_portMenu->removeAction(a);
      a->deleteLater();
    }
  AddComItems(found.Choices, m_autoDetectItem);
  m_listedDevices = found.Devices;
  ShowPortStates(found.States);
  return ListedComNumbers();
}

QList<int> PortMenuSet::ListedComNumbers() const {
  QList<int> listed;
  if (!m_portMenu) return listed;
  for (QAction* a : m_portMenu->actions())
    if (IsComItem(a)) listed << ItemTag(a);
  return listed;
}

void PortMenuSet::RefreshPortsLater(ScopePort& port) {
  const QList<int> listed = ListedComNumbers();
  if (listed.isEmpty()) return;
  auto states = std::make_shared<std::vector<PortState>>();
  RunProbe([this, &port, listed, states] { *states = ProbePortStates(port, listed); },
           [this, states] { ShowPortStates(*states); });
}

// Entries the probes did not reach keep their state.
void PortMenuSet::ShowPortStates(const std::vector<PortState>& states) {
  if (!m_portMenu) return;
  for (QAction* a : m_portMenu->actions()) {
    if (!IsComItem(a)) continue;
    const int tag = ItemTag(a);
    const auto state = std::find_if(states.begin(), states.end(),
                                    [tag](const PortState& s) { return s.Number == tag; });
    if (state == states.end()) continue;
    a->setEnabled(state->Selectable);
    // Set before the check, which counts only on a checkable entry. The other ports are not
    // checkable, so a click leaves no mark on them.
    a->setCheckable(state->Ours);
    a->setChecked(state->Ours);
  }
}

void PortMenuSet::ShowBauds(ScopePort& port, const std::optional<QList<int>>& settable) {
  ClearBaudMenu();
  if (m_baudMenu && settable) {
    m_baudGroup = new QActionGroup(m_baudMenu);
    m_baudGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (int rate : BaudMenuEntries(*settable)) {
      if (rate == 0) {
        AddSeparator(m_baudMenu);
        continue;
      }
      QAction* a = m_baudMenu->addAction(QString::number(rate));
      a->setData(rate);
      a->setCheckable(true);
      m_baudGroup->addAction(a);
      QObject::connect(a, &QAction::triggered, a, [this, a] { BaudTriggered(a); });
    }
  }
  UpdateBaudMenu(port);
}

void PortMenuSet::UpdateBaudMenu(ScopePort& port) {
  // An empty list stands for no known limit, not for no rate allowed.
  UpdateBaudMenu(port, port.State.ScopeFound
                           ? HandboxBauds(port.State.Scope.ScopeModel, ModelsOf(port))
                           : QList<int>());
}

void PortMenuSet::UpdateBaudMenu(ScopePort& port, const QList<int>& allowedRates) {
  port.State.PortBaud = port.Baud();
  if (m_baudMenu) {
    for (QAction* a : m_baudMenu->actions()) {
      const int tag = ItemTag(a);
      // A rate the driver did not really set is not settable.
      const bool refused = !a->isSeparator() && port.RateRefused(tag);
      // Without known limits an entry can only be switched off here; a rebuild or a later list of
      // allowed rates enables it again.
      if (allowedRates.isEmpty()) {
        if (refused) a->setEnabled(false);
        continue;
      }
      // Say 9600, 19200 and 115200 are allowed, the driver refused 115200 and MaxPortBaud is 9600.
      // The first two entries are enabled, the third is not, and MaxPortBaud becomes 19200. This
      // loop never lowers it.
      const bool allowed = !a->isSeparator() && allowedRates.contains(tag) && !refused;
      a->setEnabled(allowed);
      if (allowed && tag > port.State.MaxPortBaud) port.State.MaxPortBaud = tag;
    }
  }
  m_markedBaud = port.Baud();
  MarkBauds(m_markedBaud);
  ShowStatus(BuildStatusText(port, true));
}
