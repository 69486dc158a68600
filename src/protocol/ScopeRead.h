#pragma once
// The reads of a memory dump: a download-mode block, an extended-peek block and a
// standard-peek word, each with the retries a dump allows.
#include "platform/Guard.h"

#include <QByteArray>
#include <cstdint>

class ScopePort;

constexpr int kDumpReadTries = 3; // tries in all for one short read
constexpr int kDownloadHalfBytes = 128;
constexpr int kDownloadBlockBytes = 256;
constexpr int kPeekBlockBytes = 128;
constexpr int kPeekWordBytes = 2;

// A read that stopped a dump; the text says which read and what it gave.
class DumpFaultError : public QuillmawError {
public:
  using QuillmawError::QuillmawError;
};

// A remark about the run belongs in the log even while the bulk data is kept out.
void LogDumpRemark(ScopePort& port, const QString& text);

// The 256 bytes of block `block` of page `page`, as two 128-byte requests.
// Raises DumpFaultError when a half stays short after its tries.
QByteArray ReadDownloadBlock(ScopePort& port, int page, int block);
// 128 bytes by extended peek. With noLog the retries keep the log paused as the
// run does. Raises DumpFaultError when the reply stays short.
QByteArray ReadPeekBlock(ScopePort& port, int64_t address, bool noLog);
// Two bytes by standard peek. A missing or malformed reply is asked for again;
// raises DumpFaultError when it stays so.
QByteArray ReadPeekWord(ScopePort& port, int64_t address);
