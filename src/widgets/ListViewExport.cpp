/*
 * Turns a tree widget's visible table into an exported document and delivers it to the clipboard,
 * a chosen file or a temporary file opened for viewing. Execute() shows the dialog and passes its
 * answer to ExportAs(). The table is copied on the window's thread, since widgets may be read only
 * there, and WriteAside() then formats and writes the copy on a thread of its own. m_asking and
 * m_writing together keep a second Execute() out from the first dialog to the end of the write.
 * The outcome comes back through the event loop, where a failure is rethrown inside RunGuarded().
 */
#include "widgets/ListViewExport.h"

#include "platform/Guard.h"
#include "platform/RegularFile.h"
#include "util/AppPaths.h"
#include "util/SettingsFile.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kProgressWidth = 300;
constexpr int kProgressHeight = 80;

// Opening a document hands it to the desktop, which there is one of per process.
DocumentOpener g_Opener;
// Removed when the process ends (a post routine of the application), whoever wrote them.
QStringList g_ViewOnlyFiles;
const QString kExportSection = "Export";
const QString kNoViewer = "No application could open ";
const QString kFormatKey = "Format";

// The format last chosen, by its name in the dialog; fallback when none is kept.
ExportFormat RememberedFormat(const QString& settings, ExportFormat fallback) {
  if (settings.isEmpty()) return fallback;
  const std::optional<QByteArray> text = ReadSettingsFile(settings);
  const QString name = text ? IniValue(*text, kExportSection, kFormatKey) : QString();
  // The stored name is compared with the name of each known format, so an empty or unknown one
  // ends in fallback.
  for (ExportFormat f : ExportFormats())
    if (ExportFormatName(f) == name) return f;
  return fallback;
}

void RememberFormat(const QString& settings, ExportFormat format) {
  if (settings.isEmpty()) return;
  const std::optional<QByteArray> text = ReadSettingsFile(settings);
  // Nothing is written when the file gave no text, as the result would hold this one key in place
  // of the other settings, nor when the name is already there.
  if (!text || IniValue(*text, kExportSection, kFormatKey) == ExportFormatName(format)) return;
  WriteSettingsFile(settings,
                    WithIniValue(*text, kExportSection, kFormatKey, ExportFormatName(format)));
}

// Only the horizontal flags count. A header without an alignment gives an invalid variant, whose
// toInt() is 0, and so Left.
CellAlign AlignOf(const QVariant& alignment) {
  const int a = alignment.toInt();
  if (a & Qt::AlignRight) return CellAlign::Right;
  if (a & Qt::AlignHCenter) return CellAlign::Center;
  return CellAlign::Left;
}

// The small "Processing..." window shown while a document is written; the
// window's loop paints it and goes on meanwhile.
QLabel* ShowProgressBox(QWidget* owner) {
  auto* box = new QLabel("Processing...", owner, Qt::Tool | Qt::FramelessWindowHint);
  // close() is enough to delete the box; WriteAside() therefore holds it by a QPointer.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAlignment(Qt::AlignCenter);
  box->setFrameStyle(QFrame::Panel | QFrame::Raised);
  box->resize(kProgressWidth, kProgressHeight);
  if (owner) PlaceOverForm(owner, box);
  box->show();
  return box;
}

void WriteWhole(QFileDevice& file, const QByteArray& data) {
  // write() may only have filled the buffer, so a full disk can show up first in flush(); both
  // results are needed.
  if (file.write(data) != data.size() || !file.flush())
    throw QuillmawError("Could not write " + QDir::toNativeSeparators(file.fileName()) + ": " +
                        file.errorString());
}
// Pure file work: these run on the thread that writes the document.
void WriteDocumentFile(ExportFormat format, const ExportTable& table, const QString& path) {
  // The whole document is built in memory first; if that throws, path has not been touched.
  const QByteArray data = ExportDocument(format, table);
  // Written aside and renamed, so a failed export never leaves half a document,
  // and never through a link or into a device.
  QString error;
  if (!WriteFileAtomically(path, data, &error)) throw QuillmawError(error);
}

// A new file in folder that no existing file has; returns its path.
QString WriteViewOnlyFile(ExportFormat format, const ExportTable& table, const QString& folder,
                          const QString& fileName) {
  const QByteArray data = ExportDocument(format, table);
  // Creating through QTemporaryFile picks a name no file has, atomically;
  // the file is kept only once it is whole.
  QTemporaryFile file(QDir(folder).filePath(fileName + "XXXXXX" + ExportExtension(format)));
  // open() creates the file and replaces the X's, so TmpDumpXXXXXX plus the extension becomes
  // something like TmpDumpa1B2c3 plus the extension. The extension stays last because the desktop
  // uses it to pick a program.
  if (!file.open())
    throw QuillmawError("Cannot create a file in " + QDir::toNativeSeparators(folder) + ": " +
                        file.errorString());
  // QTemporaryFile creates its file with access for the owner alone; this adds reading for
  // everyone else.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  WriteWhole(file, data);
  // From here on the file outlives this object. A throw before this line lets the destructor
  // remove the partial file.
  file.setAutoRemove(false);
  file.close();
  return file.fileName();
}

// On the window's thread: the file goes when the program ends, and is opened.
void OpenViewOnlyFile(const QString& path) {
  // The list is empty before the first file, so the routine is registered then and not again for
  // each file. After an early RemoveViewOnlyFiles() it is registered once more, which does no
  // harm: the second run finds an empty list.
  if (g_ViewOnlyFiles.isEmpty()) qAddPostRoutine(RemoveViewOnlyFiles);
  // Listed before it is opened, so the file is removed at the end even when opening it throws.
  g_ViewOnlyFiles << path;
  if (!OpenDocument(path)) throw QuillmawError(kNoViewer + QDir::toNativeSeparators(path));
}
} // namespace

// Without a list view the table has its title and time but no columns or rows. Only top-level
// items become rows; child items are not visited.
ExportTable TableFromListView(QTreeWidget* listView, const QString& title,
                              const QDateTime& created) {
  ExportTable t;
  t.Title = title;
  t.Created = created;
  if (!listView) return t;
  QHeaderView* header = listView->header();
  QTreeWidgetItem* head = listView->headerItem();
  QVector<int> columns;
  // v is the position on screen, logical the column's index in the items. If columns 0, 1, 2 are
  // shown in the order 2, 0, 1 and column 0 is hidden, columns becomes 2, 1. Headers, alignments
  // and cells all follow this list, so they stay in step.
  for (int v = 0; v < header->count(); ++v) {
    const int logical = header->logicalIndex(v);
    if (!header->isSectionHidden(logical)) columns << logical;
  }
  for (int c : columns) {
    t.Headers << head->text(c);
    t.Aligns << AlignOf(head->data(c, Qt::TextAlignmentRole));
  }
  for (int r = 0; r < listView->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = listView->topLevelItem(r);
    QStringList cells;
    for (int c : columns)
      cells << item->text(c);
    t.Rows << cells;
  }
  return t;
}

ExportDialog::ExportDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Exporting DataSet");
  setModal(true);
  m_formatsGroup = new QGroupBox(" E&xport formats: ", this);
  m_formatsGroup->setObjectName("formatsGroup");
  auto* formats = new QVBoxLayout(m_formatsGroup);
  // A button's index is its format's index in ExportFormats(); Format() and SetFormat() both rely
  // on that.
  for (ExportFormat f : ExportFormats()) {
    auto* rb = new QRadioButton(ExportFormatName(f), m_formatsGroup);
    rb->setObjectName("formatButton");
    formats->addWidget(rb);
    m_formatButtons << rb;
  }
  // Radio buttons exclude one another within one parent, so a second group box keeps the
  // destination independent of the format.
  m_destinationGroup = new QGroupBox(this);
  m_destinationGroup->setObjectName("destinationGroup");
  auto* dest = new QVBoxLayout(m_destinationGroup);
  m_toFileButton = new QRadioButton("Export &to file", m_destinationGroup);
  m_toFileButton->setObjectName("toFileButton");
  m_viewOnlyButton = new QRadioButton("&View only", m_destinationGroup);
  m_viewOnlyButton->setObjectName("viewOnlyButton");
  dest->addWidget(m_toFileButton);
  dest->addWidget(m_viewOnlyButton);
  dest->addStretch();
  m_exportButton = new QPushButton("&Export", this);
  m_exportButton->setObjectName("exportButton");
  m_cancelButton = new QPushButton("&Cancel", this);
  m_cancelButton->setObjectName("cancelButton");
  m_exportButton->setDefault(true);
  connect(m_exportButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* right = new QVBoxLayout;
  right->addWidget(m_destinationGroup);
  right->addStretch();
  right->addWidget(m_exportButton);
  right->addWidget(m_cancelButton);
  auto* top = new QHBoxLayout(this);
  top->addWidget(m_formatsGroup);
  top->addLayout(right);

  // A starting choice, so that both groups have a checked button; Execute() sets its own before
  // the dialog is shown.
  SetFormat(ExportFormat::Excel);
  m_viewOnlyButton->setChecked(true);
}

// Excel also stands in when no button is checked.
ExportFormat ExportDialog::Format() const {
  const auto& all = ExportFormats();
  for (int i = 0; i < m_formatButtons.size(); ++i)
    if (m_formatButtons[i]->isChecked()) return all[i];
  return ExportFormat::Excel;
}

bool ExportDialog::ToFile() const {
  return !m_viewOnlyButton->isChecked();
}

void ExportDialog::SetToFile(bool toFile) {
  (toFile ? m_toFileButton : m_viewOnlyButton)->setChecked(true);
}

void ExportDialog::SetFormat(ExportFormat format) {
  // A format that is not in the list gives -1 and leaves the choice as it was.
  const int i = ExportFormats().indexOf(format);
  if (i >= 0) m_formatButtons[i]->setChecked(true);
}

void SetDocumentOpener(DocumentOpener opener) {
  g_Opener = std::move(opener);
}

bool OpenDocument(const QString& path) {
  if (g_Opener) return g_Opener(path);
  // xdg-open says by its exit code whether a program took the file, which the
  // desktop services' detached start never learns.
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  // The process outlives this call, so the application object owns it until one of the handlers
  // below calls deleteLater().
  auto* process = new QProcess(QCoreApplication::instance());
  auto failed = [process, path] {
    process->deleteLater();
    RunGuarded(
        [&] { OpenMessageOver(MainForm(), kNoViewer + QDir::toNativeSeparators(path), {}); });
  };
  QObject::connect(process, &QProcess::finished, process,
                   [process, failed](int code, QProcess::ExitStatus status) {
                     // The exit code means something only after a normal exit, so the status is
                     // tested as well.
                     if (status == QProcess::NormalExit && code == 0)
                       process->deleteLater();
                     else
                       failed();
                   });
  // Only a failed start is handled here, because finished() never follows it. A crash emits both
  // signals, and handling it here too would report it twice.
  QObject::connect(process, &QProcess::errorOccurred, process, [failed](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) failed();
  });
  // Started after the connections, so no early failure is missed. The path is passed as one
  // argument with no shell between, so spaces and quotes in it need no escaping.
  process->start(opener, {path});
  return true;
}

QStringList ViewOnlyFiles() {
  return g_ViewOnlyFiles;
}

// A file that is already gone is passed over, and clearing the list makes a second call do
// nothing.
void RemoveViewOnlyFiles() {
  for (const QString& path : g_ViewOnlyFiles)
    QFile::remove(path);
  g_ViewOnlyFiles.clear();
}

ListViewExport::ListViewExport(QObject* parent) : QObject(parent) {}

QWidget* ListViewExport::Owner() const {
  return ListView ? ListView->window() : nullptr;
}

// The result is a plain copy of the list's texts, which is what lets another thread format it
// while the user goes on with the window.
ExportTable ListViewExport::Table() const {
  QWidget* owner = Owner();
  return TableFromListView(ListView, owner ? owner->windowTitle() : QString(),
                           QDateTime::currentDateTime());
}

void ListViewExport::Execute() {
  if (m_writing || m_asking) return; // the export under way ends first
  auto* dialog = new ExportDialog(Owner());
  dialog->SetFormat(RememberedFormat(SettingsFile, DefaultFormat));
  dialog->SetToFile(!DefaultViewOnly);
  // Both this flag and its reset in the callback are needed whatever the answer: left set, it
  // would block every later export.
  m_asking = true;
  QPointer<ListViewExport> self(this);
  OpenDialog(dialog, [self, dialog](int result) {
    // The dialog belongs to the list's window, not to this exporter, so the exporter may be gone
    // when the answer comes.
    if (!self) return;
    self->m_asking = false;
    if (result == QDialog::Accepted) self->ExportAs(dialog->Format(), dialog->ToFile());
  });
}

void ListViewExport::ExportAs(ExportFormat format, bool toFile) {
  // Kept as soon as the export dialog is accepted, even if the user then cancels the save dialog.
  RememberFormat(SettingsFile, format);
  // The clipboard takes no file, so toFile has no effect for this format.
  if (format == ExportFormat::Clipboard) {
    ExportToClipboard();
  } else if (toFile) {
    QPointer<ListViewExport> self(this);
    m_asking = true; // until the save dialog is answered
    AskFileName(format, [self, format](const QString& path) {
      if (!self) return;
      self->m_asking = false;
      if (path.isEmpty()) return;
      // Read after the save dialog was answered, so the file holds the rows as they are now, not
      // as they were when the export was started.
      const ExportTable table = self->Table();
      self->WriteAside(
          [format, table, path] {
            WriteDocumentFile(format, table, path);
            return path;
          },
          {});
    });
  } else {
    const ExportTable table = Table();
    // The folder and name are copied into the lambda, as it runs on the writer's thread and must
    // not read this object's fields.
    WriteAside([format, table, folder = TempFolder,
                name = FileName] { return WriteViewOnlyFile(format, table, folder, name); },
               OpenViewOnlyFile);
  }
}

// write must touch neither widgets nor this object, since it runs off the window's thread. written
// may be empty, as it is for an export to a chosen file, where nothing is left to do.
void ListViewExport::WriteAside(std::function<QString()> write,
                                std::function<void(const QString& path)> written) {
  m_writing = true;
  // The box is a child of the window and goes with it, perhaps before the write ends; the pointer
  // is then null.
  QPointer<QLabel> box = ShowProgress ? ShowProgressBox(Owner()) : nullptr;
  // Read on this thread only once the writer's thread has finished.
  struct Outcome {
    QString Path;
    QString Failure;
  };
  // Shared by both lambdas, so it lives as long as either needs it, even after this function and
  // the exporter are gone.
  auto outcome = std::make_shared<Outcome>();
  QThread* writer = QThread::create([write = std::move(write), outcome] {
    try {
      outcome->Path = write();
    } catch (...) {
      // An exception that left the thread's function would end the program, so its text is carried
      // over and thrown again on the window's thread.
      outcome->Failure = CurrentErrorMessage();
    }
  });
  writer->setObjectName("export writer");
  // Ends even when this exporter went meanwhile: the file written is still the user's.
  QPointer<ListViewExport> self(this);
  // The application object as context brings the lambda to the main thread's loop and keeps the
  // connection alive when the exporter is deleted.
  connect(writer, &QThread::finished, QCoreApplication::instance(),
          [self, box, outcome, written = std::move(written)] {
            // Cleared before the outcome is handled, so a failure still leaves the exporter ready
            // for the next export.
            if (self) self->m_writing = false;
            if (box) box->close();
            RunGuarded([&] {
              if (!outcome->Failure.isEmpty()) throw QuillmawError(outcome->Failure);
              if (written) written(outcome->Path);
            });
          });
  // The thread object is deleted from the loop once it has finished; nothing else owns it.
  connect(writer, &QThread::finished, writer, &QObject::deleteLater);
  writer->start();
}

void ListViewExport::AskFileName(ExportFormat format,
                                 std::function<void(const QString& path)> chosen) const {
  const QString ext = ExportExtension(format);
  // The platform's own dialog, where the user keeps documents rather than in our data folder.
  const QString folder = DumpStartFolder(
      AppFolderKind, QString(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
      TempFolder);
  auto* dialog = new QFileDialog(Owner(), "Save document", folder);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(ExportFileTypeName(format) + " (*" + ext + ")");
  // mid(1) drops the leading dot. The suffix is added to a typed name that has none.
  dialog->setDefaultSuffix(ext.mid(1));
  dialog->selectFile(QDir(folder).filePath(FileName + ext));
  // chosen is called on cancel too, with an empty path; ExportAs() depends on that to clear
  // m_asking.
  OpenDialog(dialog, [dialog, chosen = std::move(chosen)](int result) {
    const QStringList files = dialog->selectedFiles();
    chosen(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
  });
}

// Formats and writes on the calling thread, which waits for it; a failure reaches the caller as a
// QuillmawError.
void ListViewExport::ExportToFile(ExportFormat format, const QString& path) const {
  WriteDocumentFile(format, Table(), path);
}

void ListViewExport::ExportToClipboard() const {
  QApplication::clipboard()->setText(ExportClipboardText(Table()));
  OpenMessageOver(Owner(), "Data was copied to clipboard!", {});
}
