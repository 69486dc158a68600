#pragma once
// "Compare Dumps...": two dumps picked in the window, their differing ranges in
// the report viewer with the command line's columns, and the bytes of the
// selected range, both sides in hex and as text, below the list.
#include "engine/DumpCompare.h"

#include <QStringList>
#include <functional>

class QTreeWidget;
class QWidget;

// The list's columns, as compare prints them.
QStringList ComparisonColumns(); // What, Page, From, To, Bytes, Differ, Offset A, Offset B

// One row per differing range, then one per range only A or only B holds.
void FillComparisonList(QTreeWidget* list, const DumpSide& a, const DumpSide& b,
                        const DumpComparison& comparison);

// The bytes of a row's range, both sides side by side; empty for no row.
QString RowBytesText(const QTreeWidget* list, int row, const DumpSide& a, const DumpSide& b);

// Compares the two files and opens the list, modal, without a loop of its own;
// a file that cannot be read or has no description is told in a message instead.
void ShowDumpComparison(QWidget* owner, const QString& a, const QString& b);

// The dumps the user picks, two file names or none.
using DumpPicker = std::function<QStringList(QWidget* owner)>;
// Asks for the two dumps (through pick where one is given, as a test does) and
// shows their comparison; returns while the dialogs are still open.
void CompareDumpsClick(QWidget* owner, const DumpPicker& pick = {});
