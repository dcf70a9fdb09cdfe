/*
 * Keeps the nonces seen on the link and the video across restarts, so that packets recorded
 * earlier can still be recognised as copies. save() writes a magic, a fingerprint of the key and
 * two filters, link before video, through ChunkedWriter; load() walks the same layout with Reader,
 * so a change of order or width has to be made on both sides. A file that is missing or fails a
 * check gives an empty memory, never a partly filled one. Numbers are stored low byte first,
 * whatever the host.
 */
#include "lumvane/drone_session/nonce_memory_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/logger/logger.h"

namespace lumvane {
namespace {

// load() compares these bytes one by one, so changing any of them makes it discard the files saved
// before.
constexpr char kMagic[] = {'L', 'V', 'N', 'M', 1, 0, 0, 0};
// One entry is the nonce followed by its time, as a four-byte count of seconds from the filter's
// base time.
constexpr std::size_t kEntrySize = pylox::kGcmNonceSize + 4;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Names the use of the key, so that the fingerprint matches no other hash of it.
constexpr char kFingerprintLabel[] = "lumvane nonce memory";

// Writes through a buffer of bounded size: a full memory is megabytes and is saved every few
// seconds, and a whole copy made each time left the allocator holding megabytes more.
class ChunkedWriter {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

  explicit ChunkedWriter(QSaveFile& file) : file_(file) { buffer_.reserve(kChunkBytes); }

  void append(const void* data, std::size_t size) {
    // Flushing before the insert keeps the buffer within its reserved size, as long as no single
    // piece exceeds kChunkBytes; the pieces appended here are a few bytes each.
    if (buffer_.size() + size > kChunkBytes) {
      writeOut();
    }
    const auto* bytes = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }

  // Writes what is left; false when any write fell short.
  [[nodiscard]] bool finish() {
    // The destructor does not flush, so without this call the tail of the data would be missing
    // from the file.
    writeOut();
    return written_;
  }

 private:
  void writeOut() {
    const auto size = static_cast<qint64>(buffer_.size());
    // A failure sticks: once `written_` is false, later chunks are dropped without another write,
    // and finish() reports it.
    written_ = written_ && file_.write(buffer_.data(), size) == size;
    buffer_.clear();
  }

  QSaveFile& file_;
  std::vector<char> buffer_;
  bool written_ = true;
};

void appendBytes(ChunkedWriter& out, const void* data, std::size_t size) { out.append(data, size); }

template <typename T>
void appendLittleEndian(ChunkedWriter& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Negative values convert to their two's complement bits, which Reader::number() turns back;
    // 0x0102 is stored as 02 01.
    bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
  appendBytes(out, bytes, sizeof(T));
}

// Reads what the file holds, every read checked against its length.
class Reader {
 public:
  // Holds a view, not a copy: the byte array must outlive the reader and every span taken from it.
  explicit Reader(const QByteArray& bytes)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
              static_cast<std::size_t>(bytes.size())) {}

  [[nodiscard]] std::optional<std::span<const std::uint8_t>> take(std::size_t size) {
    // `at_` never exceeds the size, so the subtraction cannot wrap, whereas `at_ + size` could. A
    // failed take leaves the position where it was.
    if (data_.size() - at_ < size) {
      return std::nullopt;
    }
    const auto taken = data_.subspan(at_, size);
    at_ += size;
    return taken;
  }
  template <typename T>
  [[nodiscard]] std::optional<T> number() {
    const auto bytes = take(sizeof(T));
    if (!bytes) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= std::uint64_t{(*bytes)[i]} << (8 * i);
    }
    return static_cast<T>(value);
  }
  [[nodiscard]] bool atEnd() const noexcept { return at_ == data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

common::WallTime fromSeconds(std::int64_t seconds) {
  return common::WallTime(std::chrono::seconds(seconds));
}

std::int64_t secondsOf(common::WallTime time) {
  // Floor rounds down before the epoch as well: half a second before it gives -1, where truncation
  // would give 0.
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

void appendFilter(ChunkedWriter& out, const pylox::NonceFilter& filter) {
  appendLittleEndian(out, static_cast<std::uint32_t>(filter.size()));
  std::optional<std::int64_t> base;
  // A first pass only picks up the time of the first entry as the base. With base 1000, an entry
  // at 1007 is stored as 7. The offsets are unsigned, so this relies on forEach visiting the
  // oldest entry first. An empty filter writes count 0 and base 0.
  filter.forEach([&](std::span<const std::uint8_t, pylox::kGcmNonceSize>, common::WallTime at) {
    if (!base) {
      base = secondsOf(at);
    }
  });
  appendLittleEndian(out, base.value_or(0));
  filter.forEach(
      [&](std::span<const std::uint8_t, pylox::kGcmNonceSize> nonce, common::WallTime at) {
        appendBytes(out, nonce.data(), nonce.size());
        appendLittleEndian(out, static_cast<std::uint32_t>(secondsOf(at) - *base));
      });
}

// Admits the nonces of one saved filter into `filter`, oldest first. A time after `now` (a clock
// set back since) counts as `now`, and times never go back, as the filter needs.
bool readFilter(Reader& reader, pylox::NonceFilter& filter, common::WallTime now) {
  const auto count = reader.number<std::uint32_t>();
  const auto base = reader.number<std::int64_t>();
  // The count is bounded before it is used to compute a size, and the base is kept to half the
  // 64-bit range so that adding a 32-bit offset cannot overflow.
  if (!count || !base || *count > filter.capacity() ||
      *base > std::numeric_limits<std::int64_t>::max() / 2 ||
      *base < std::numeric_limits<std::int64_t>::min() / 2) {
    return false;
  }
  // All entries are taken at once, so a file cut short fails here, before any nonce of this filter
  // is admitted.
  const auto entries = reader.take(std::size_t{*count} * kEntrySize);
  if (!entries) {
    return false;
  }
  const std::int64_t nowSeconds = secondsOf(now);
  const std::int64_t forgotten = nowSeconds - filter.memory().count();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < *count; ++i) {
    const auto entry = entries->subspan(i * kEntrySize, kEntrySize);
    std::uint32_t offset = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      offset |= std::uint32_t{entry[pylox::kGcmNonceSize + b]} << (8 * b);
    }
    const std::int64_t at = std::min(*base + offset, nowSeconds);
    // Raises a time that goes back to the one before it: 5, 3, 8 become 5, 5, 8.
    last = std::max(last, at);
    // With now at 1000 and a memory of 60, an entry at 940 is skipped and one at 941 is admitted.
    if (last <= forgotten) {
      continue;
    }
    static_cast<void>(filter.admit(entry.first<pylox::kGcmNonceSize>(), fromSeconds(last)));
  }
  return true;
}

}  // namespace

NonceMemoryFile::NonceMemoryFile(const std::string& folder, common::NodeAddress node,
                                 std::span<const std::uint8_t> key)
    : path_(QDir(QString::fromStdString(folder))
                .filePath(QString::fromStdString(node.toString() + ".nonces"))
                .toStdString()) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The size includes the label's terminating zero. Leaving it out would change every fingerprint,
  // and existing files would be discarded as written under another key.
  hash.addData(QByteArrayView(kFingerprintLabel, sizeof(kFingerprintLabel)));
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(key.data()),
                              static_cast<qsizetype>(key.size())));
  const QByteArray digest = hash.result();
  std::memcpy(fingerprint_.data(), digest.constData(), fingerprint_.size());
}

NonceMemory NonceMemoryFile::load(common::WallTime now) const {
  QFile file(QString::fromStdString(path_));
  // No file is the normal case on a first start, so it gives an empty memory without a warning.
  if (!file.exists()) {
    return {};
  }
  const auto discard = [&](const std::string& why) {
    common::logWarning(common::lcFlight(),
                       "The nonce memory in " + path_ + " is discarded: " + why +
                           "; packets recorded before this start are not known for copies");
    return NonceMemory{};
  };
  if (!file.open(QIODevice::ReadOnly)) {
    return discard("it cannot be read (" + file.errorString().toStdString() + ")");
  }
  const QByteArray bytes = file.readAll();
  Reader reader(bytes);
  const auto magic = reader.take(sizeof(kMagic));
  const auto fingerprint = reader.take(kFingerprintSize);
  if (!magic || !std::equal(magic->begin(), magic->end(), std::begin(kMagic)) || !fingerprint) {
    return discard("it does not parse");
  }
  // Nonces are only meaningful under the key they were used with, so another key's file is dropped
  // before its entries are read.
  if (!std::equal(fingerprint->begin(), fingerprint->end(), fingerprint_.begin())) {
    return discard("it was written under another key");
  }
  NonceMemory memory;
  // The filters are read in the order save() wrote them, and bytes left over after the second make
  // the file invalid too.
  if (!readFilter(reader, memory.link, now) || !readFilter(reader, memory.video, now) ||
      !reader.atEnd()) {
    return discard("it does not parse");
  }
  return memory;
}

common::QxErrorPtr NonceMemoryFile::save(const pylox::NonceFilter& link,
                                         const pylox::NonceFilter& video) const {
  // QSaveFile writes to a temporary file and replaces the old one on commit(), so a return before
  // that leaves the previous memory in place.
  QSaveFile file(QString::fromStdString(path_));
  const auto failed = [&] {
    return common::InternalError::create("Cannot write the nonce memory " + path_ + ": " +
                                         file.errorString().toStdString());
  };
  // Access is narrowed to the owner before any content is written.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFile)) {
    return failed();
  }
  ChunkedWriter out(file);
  appendBytes(out, kMagic, sizeof(kMagic));
  appendBytes(out, fingerprint_.data(), fingerprint_.size());
  appendFilter(out, link);
  appendFilter(out, video);
  // finish() has to come first: commit() would otherwise publish a file without the buffered tail.
  // When it fails, commit() is not reached.
  if (!out.finish() || !file.commit()) {
    return failed();
  }
  return nullptr;
}

void NonceMemoryFile::remove() const { QFile::remove(QString::fromStdString(path_)); }

}  // namespace lumvane
