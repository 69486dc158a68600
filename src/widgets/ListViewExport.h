#pragma once
// Our list-view exporter: writes a QTreeWidget's table as a document, a file or
// clipboard text, interactively through its own dialog.
#include "util/export/ExportFormats.h"

#include <QDialog>
#include <QObject>
#include <QVector>
#include <functional>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The list view as shown: visible columns in order with their captions, all rows.
ExportTable TableFromListView(QTreeWidget* listView, const QString& title,
                              const QDateTime& created);

class ExportDialog : public QDialog {
  Q_OBJECT
public:
  explicit ExportDialog(QWidget* owner);

  ExportFormat Format() const;
  void SetFormat(ExportFormat format);
  bool ToFile() const;
  void SetToFile(bool toFile); // else view only

private:
  QGroupBox* m_formatsGroup;
  QVector<QRadioButton*> m_formatButtons; // in ExportFormats() order
  QGroupBox* m_destinationGroup;
  QRadioButton* m_toFileButton;
  QRadioButton* m_viewOnlyButton;
  QPushButton* m_exportButton;
  QPushButton* m_cancelButton;
};

// Hands a written file to the desktop's associated application; tests replace it.
// False when that cannot even be tried; when the desktop finds no program for
// the file later, the user is told then.
using DocumentOpener = std::function<bool(const QString& path)>;
void SetDocumentOpener(DocumentOpener opener); // empty: the desktop's own
bool OpenDocument(const QString& path);

// The files "View only" wrote in this run; they are removed when the program
// ends (the viewer has read them by then, or holds them open).
QStringList ViewOnlyFiles();
void RemoveViewOnlyFiles();

class ListViewExport : public QObject {
  Q_OBJECT
public:
  explicit ListViewExport(QObject* parent = nullptr);

  QTreeWidget* ListView = nullptr;
  QString TempFolder; // view-only output, and where the save dialog starts
  QString FileName = "TmpDump";
  ExportFormat DefaultFormat = ExportFormat::Excel; // until the user has chosen one
  QString SettingsFile; // where the last format chosen is kept; empty: not kept
  bool DefaultViewOnly = true;
  bool ShowProgress = true; // "Processing..." while a document is written

  // The dialog, then the chosen export; it returns once the dialog is up, and
  // the export follows the answer from the loop. A document, to a file or a new
  // one in TempFolder to view, is written on a thread of its own, and the export
  // ends later from the loop: the view-only file is opened then, and a failure
  // is reported then. While the dialog is up or a document is being written,
  // another export does nothing.
  void Execute();
  // Its dialogs are up, or a document is being written.
  bool Busy() const { return m_asking || m_writing; }

  ExportTable Table() const;
  // Writes the table in a file format to path (replacing it as a whole), here and now.
  void ExportToFile(ExportFormat format, const QString& path) const;
  // Puts the table on the clipboard and says so.
  void ExportToClipboard() const;
  // The save dialog; chosen gets the file once the user has answered, an empty
  // name when the user cancels.
  void AskFileName(ExportFormat format, std::function<void(const QString& path)> chosen) const;

private:
  QWidget* Owner() const;
  // The export the dialog's answer asks for.
  void ExportAs(ExportFormat format, bool toFile);
  // Runs write on a thread of its own; then, on this object's thread, written
  // with the path write returned.
  void WriteAside(std::function<QString()> write, std::function<void(const QString& path)> written);

  bool m_writing = false;
  bool m_asking = false; // the export dialog or its save dialog is up
};
