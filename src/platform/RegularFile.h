#pragma once
// Every file the programs write is a regular file. A name that holds a device,
// a FIFO, a socket or a folder (or a link to one) is refused before anything is
// read from the handbox; a new file is made under a name of our own with
// O_EXCL and renamed into place, so it never follows a link another user left
// and the old version survives until the new one is whole. Nothing here opens
// a file that is not regular, so a FIFO can never block the program in open().
#include <QByteArray>
#include <QString>
#include <optional>

// What stands at path, as a sentence's object: "a character device", "a FIFO",
// "a socket", "a folder", "a block device", "a symbolic link to a FIFO", …
// Empty when path does not exist, is a regular file, or is a link to a regular
// file or to nothing (replacing the link leaves its target alone).
QString NonRegularKind(const QString& path);

// Empty when path may be written by writing a temporary file and renaming it
// over path; else a sentence that names the file and says why not.
QString CheckWritableTarget(const QString& path);

// Writes data to a new temporary file beside path, syncs it and renames it over
// path. On failure path is left as it was and error names the file and reason.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// A new, empty file made with O_EXCL beside target ("<target>.XXXXXX"), open
// for reading and writing. Returns the descriptor and sets tempName; -1 and
// error on failure. The caller renames it into place (RenameIntoPlace).
int CreateTempBeside(const QString& target, QString* tempName, QString* error = nullptr);

// Writes all of data to fd, going on after an interruption or a short write.
// False with errno's value in err; what was written before stays.
bool WriteAll(int fd, const char* data, qint64 size, int& err);

// rename(2) with a sentence on failure; refuses a target that is not regular.
bool RenameIntoPlace(const QString& from, const QString& to, QString* error = nullptr);

// A file that replaces target once whole: written into a temporary beside it
// (CreateTempBeside), synced and renamed over target by Commit. Until then
// target keeps its old contents; a file that is never committed is removed.
// For data written piece by piece; WriteFileAtomically writes one block.
class ReplacingFile {
public:
  explicit ReplacingFile(const QString& target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Refuses a target that is not regular (CheckWritableTarget) and makes the temporary.
  bool Open(QString* error = nullptr);
  bool Write(const char* data, qint64 size, QString* error = nullptr);
  bool Write(const QByteArray& data, QString* error = nullptr) {
    return Write(data.constData(), data.size(), error);
  }
  bool Commit(QString* error = nullptr);

private:
  void Discard();
  QString m_target;
  QString m_temp;
  int m_fd = -1;
};

// Opens an existing regular file without following a final link and without
// blocking on a FIFO (flags as for open(2), O_RDONLY or O_RDWR). -1 and a
// sentence when it is absent, a link, or not a regular file.
int OpenRegular(const QString& path, int flags, QString* error = nullptr);

// The whole of a regular file (at most maxBytes), or nothing when it is absent,
// not regular or unreadable; error then says why (empty when merely absent).
std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes = 64 << 20,
                                          QString* error = nullptr);

// Whether a directory entry exists at path, without following a link.
bool EntryExists(const QString& path);

// strerror(err) in the user's language, for messages that name a file.
QString SystemErrorText(int err);
