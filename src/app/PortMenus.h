#pragma once
// The "Scope Sources" / "Set Baud Rate" menus and the status line.
#include "engine/StatusText.h"
#include "protocol/ScopeRecovery.h"
#include "serial/PortChoices.h"
#include "serial/PortList.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class ScopePort;

using MenuHandler = std::function<void(QAction* item)>;
using StatusPanel = std::function<void(const QString& text)>;

// Menu item tags live in QAction::data() as int.
// The tags of the port menu's own items; a port's item is tagged with its number.
constexpr int kTagNone = -1;
constexpr int kTagSeparator = 0;
constexpr int kTagPortDetails = 500;
constexpr int kTagCheckForScopes = 997;
constexpr int kTagTempFree = 998;
constexpr int kTagAutoDetect = 999;

int ItemTag(const QAction* item);

// What a probe found of one listed port.
struct PortState {
  int Number = 0;
  bool Selectable = false; // present and free, or the open port itself
  bool Ours = false;       // the port this program holds
};

// The ports present, each with its state.
struct PortsFound {
  QString Text; // "Ports Found " and ",COMn" for each
  std::vector<PortChoice> Choices;
  std::vector<PortState> States; // ends early at a probe that failed
  DevicePaths Devices;           // the device behind each choice
};

// Runs probe where waiting for a device holds up no window (the worker), then
// show on the window's thread, unless the probe failed.
using ProbeRunner = std::function<void(std::function<void()> probe, std::function<void()> show)>;

// The two menus of one window, the entries they hold and where their clicks go.
// The window owns one; the menus themselves stay the window's widgets.
class PortMenuSet {
public:
  PortMenuSet(QMenu* portMenu, QMenu* baudMenu, MenuHandler portClick, MenuHandler baudClick);
  PortMenuSet(const PortMenuSet&) = delete;
  PortMenuSet& operator=(const PortMenuSet&) = delete;

  void SetStatusPanel(StatusPanel setText) { m_statusPanel = std::move(setText); }
  // Puts text into the status panel, if one was given.
  void ShowStatus(const QString& text) const;
  // The selection itself, called directly (not through a click) when the port
  // lock dialog hands the port back for a search.
  void SetSelectPort(MenuHandler selectPort) { m_selectPort = std::move(selectPort); }
  void SelectPort(QAction* item) const;

  QMenu* PortMenu() const { return m_portMenu; }
  QMenu* BaudMenu() const { return m_baudMenu; }
  // Null until the port menu is first built.
  QAction* AutoDetectItem() const { return m_autoDetectItem; }
  QAction* CheckForScopesItem() const { return m_checkForScopesItem; }

  // The probes alone: they open devices, and touch no widget, so they run on
  // the thread that may wait (the worker, during a job).
  PortsFound ProbePorts(const ScopePort& port) const;
  // A failed probe ends the walk with "Error in RefreshPorts for COMn".
  std::vector<PortState> ProbePortStates(const ScopePort& port, const QList<int>& numbers) const;
  // Takes port n into use (opening it) and reads the rates it can be set to;
  // none when they cannot be read ("Failed to get Possible Bauds for COMn").
  std::optional<QList<int>> TakePortRates(ScopePort& port, int n) const;
  // Called before each of them; a test makes the devices slow with it.
  void SetBeforeProbe(std::function<void()> hook) { m_beforeProbe = std::move(hook); }

  // The menus from what the probes found, on the window's thread.
  void ShowPorts(const PortsFound& found);
  // Replaces the COM entries of a built port menu; the other entries keep their
  // state, the baud menu is left alone. Returns the COM numbers listed.
  QList<int> ShowComItems(const PortsFound& found);
  void ShowPortStates(const std::vector<PortState>& states);
  void ShowBauds(ScopePort& port, const std::optional<QList<int>>& settable);
  QList<int> ListedComNumbers() const;
  // The devices behind the listed ports, as the probes that listed them found them.
  const DevicePaths& ListedDevices() const { return m_listedDevices; }
  bool PortItemsBuilt() const;

  // The same off the window's thread when a runner is set (else at once): the
  // window goes on while the devices are probed. done gets the COM numbers listed.
  void SetProbeRunner(ProbeRunner run) { m_probeRunner = std::move(run); }
  void RefreshPortsLater(ScopePort& port);
  void RebuildPortItemsLater(ScopePort& port, std::function<void(const QList<int>& listed)> done);

  // Only the allowed rates stay enabled; with none (no handbox) the entries stay
  // as they are. The highest allowed rate in the menu raises MaxPortBaud.
  void UpdateBaudMenu(ScopePort& port, const QList<int>& allowedRates);
  // The same with the rates of the handbox found, if any.
  void UpdateBaudMenu(ScopePort& port);

private:
  QAction* AddPortItem(const QString& caption, int tag, QAction* before = nullptr);
  void AddComItems(const std::vector<PortChoice>& choices, QAction* before);
  void RunProbe(std::function<void()> probe, std::function<void()> show) const;
  void BeforeProbe() const;
  void ClearBaudMenu();
  void PortTriggered(QAction* item);
  void BaudTriggered(QAction* item);
  void MarkBauds(int baud);

  QMenu* m_portMenu;
  QMenu* m_baudMenu;
  MenuHandler m_portClick;
  MenuHandler m_baudClick;
  MenuHandler m_selectPort;
  StatusPanel m_statusPanel;
  QActionGroup* m_baudGroup = nullptr;
  QAction* m_autoDetectItem = nullptr;
  QAction* m_checkForScopesItem = nullptr;
  int m_markedBaud = 0; // the rate UpdateBaudMenu last marked
  ProbeRunner m_probeRunner;
  std::function<void()> m_beforeProbe;
  DevicePaths m_listedDevices;
};

// The link's events for a port behind these menus: a rate change updates the
// baud menu, and a search the recovery asks for chooses the AutoDetect entry.
// A window gives its own search, which runs on the thread that asks.
class MenuLinkEvents : public RecoveryEvents {
public:
  using SearchRunner = std::function<void(ScopePort& port)>;
  explicit MenuLinkEvents(PortMenuSet& menus, SearchRunner search = {},
                          std::function<bool()> stopRequested = {})
      : m_menus(menus), m_search(std::move(search)), m_stopRequested(std::move(stopRequested)) {}
  void BaudChanged(ScopePort& port) override;
  void Search(ScopePort& port) override;
  bool StopRequested(ScopePort&) override { return m_stopRequested && m_stopRequested(); }

private:
  PortMenuSet& m_menus;
  SearchRunner m_search;
  std::function<bool()> m_stopRequested;
};
