/*
 * Turns the simulated drone's growing text record into receipts and answers questions about them.
 * The queries go through all(), which reads only what was appended since the last call, so a
 * caller can poll them. isArm() and isDisarm() fit requests() as its filter.
 */
#include "system_tests/receipts.h"

#include <QFile>

#include <time.h>

#include <set>

namespace station_testing {

double monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace {

// "12.5 request 37 4 cmd=3 param0=1" gives time 12.5, id 37, seq 4 and two fields. A number that
// is missing or does not parse reads as 0, and an unknown kind stays data.
Receipt parse(const QByteArray& line) {
  const QList<QByteArray> words = line.split(' ');
  Receipt receipt;
  receipt.at = words.value(0).toDouble();
  const QByteArray kind = words.value(1);
  if (kind == "manual") {
    receipt.kind = Receipt::Kind::manual;
    receipt.id = 11;
    for (int i = 0; i < 4; ++i) {
      receipt.sticks[static_cast<std::size_t>(i)] = words.value(2 + i).toDouble();
    }
  } else if (kind == "request") {
    receipt.kind = Receipt::Kind::request;
    receipt.id = words.value(2).toInt();
    receipt.seq = words.value(3).toUInt();
    for (qsizetype i = 4; i < words.size(); ++i) {
      const auto cut = words[i].indexOf('=');
      receipt.fields[words[i].left(cut).toStdString()] = words[i].mid(cut + 1).toLongLong();
    }
  } else {
    receipt.id = words.value(2).toInt();
  }
  return receipt;
}

}  // namespace

const std::vector<Receipt>& Receipts::all() {
  QFile file(path_);
  if (file.open(QIODevice::ReadOnly) && file.seek(read_)) {
    const QByteArray more = file.readAll();
    // This counts an unfinished last line too, because its bytes wait in partial_ for the rest.
    read_ += more.size();
    partial_ += more;
    for (auto end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
      receipts_.push_back(parse(partial_.left(end)));
      partial_.remove(0, end + 1);
    }
  }
  return receipts_;
}

std::vector<Receipt> Receipts::manualAfter(double since) {
  std::vector<Receipt> found;
  for (const Receipt& receipt : all()) {
    // A receipt stamped exactly `since` is left out.
    if (receipt.kind == Receipt::Kind::manual && receipt.at > since) {
      found.push_back(receipt);
    }
  }
  return found;
}

int Receipts::requests(int id, const std::function<bool(const Receipt&)>& match) {
  // Resent copies share a seq, so 4, 4, 5 count as 2.
  std::set<unsigned> seen;
  for (const Receipt& receipt : all()) {
    if (receipt.kind == Receipt::Kind::request && receipt.id == id && match(receipt)) {
      seen.insert(receipt.seq);
    }
  }
  return static_cast<int>(seen.size());
}

double Receipts::lastAt() {
  const auto& every = all();
  return every.empty() ? 0 : every.back().at;
}

bool isArm(const Receipt& receipt) {
  // count() comes first because at() throws for an absent key.
  return receipt.id == 37 && receipt.fields.count("cmd") > 0 && receipt.fields.at("cmd") == 3 &&
         receipt.fields.count("param0") > 0 && receipt.fields.at("param0") == 1;
}

bool isDisarm(const Receipt& receipt) {
  // A missing param0 must not pass for 0, which would read as a disarm.
  return receipt.id == 37 && receipt.fields.count("cmd") > 0 && receipt.fields.at("cmd") == 3 &&
         receipt.fields.count("param0") > 0 && receipt.fields.at("param0") == 0;
}

}  // namespace station_testing
