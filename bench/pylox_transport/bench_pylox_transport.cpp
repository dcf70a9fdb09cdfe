// Sealing and opening link packets, and the whole receive path of one datagram (unpack, open,
// Guarantor, message frame), against bare EVP AES-GCM open of the same bytes in the same run.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/message/message_info.h"
#include "common/time/monotonic_clock.h"
#include "pylox_transport/src/aes_cipher.h"
#include "pylox_transport/src/guarantor.h"
#include "pylox_transport/src/qxpacket.h"
#include "pylox_transport/src/qxpacket_encryptor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes keyOf(std::size_t size) {
  Bytes key(size);
  for (std::size_t i = 0; i < size; ++i) {
    key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  return key;
}

std::shared_ptr<const pylox::AesGcmCipher> cipherOf(std::size_t keySize) {
  return pylox::AesGcmCipher::fromKey(keyOf(keySize)).value();
}

pylox::QXPacket packetOf(Bytes payload) {
  return pylox::QXPacket{0x10, 0x20, pylox::kLinkProto,
                         0,    true, common::SharedBytes(std::move(payload))};
}

// A data unit of message id 1 whose payload fills `payloadSize` bytes in total.
Bytes dataUnit(std::uint32_t seq, std::size_t payloadSize) {
  const std::size_t body = payloadSize > 10 ? payloadSize - 10 : 0;
  Bytes unit;
  for (int i = 0; i < 4; ++i) {
    unit.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  }
  unit.push_back(0);
  unit.push_back(1);
  for (int i = 0; i < 4; ++i) {
    unit.push_back(static_cast<std::uint8_t>(body >> (8 * i)));
  }
  unit.resize(unit.size() + body, 0x5A);
  return unit;
}

void sealPacket(benchmark::State& state, std::size_t keySize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket packet = packetOf(Bytes(static_cast<std::size_t>(state.range(0)), 7));
  for (auto _ : state) {
    auto sealed = encryptor.encrypt(packet);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openPacket(benchmark::State& state, std::size_t keySize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket sealed =
      encryptor.encrypt(packetOf(Bytes(static_cast<std::size_t>(state.range(0)), 7))).value();
  for (auto _ : state) {
    auto opened = encryptor.decrypt(sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The share of a seal that is the nonce from the secure random source.
void randomNonce(benchmark::State& state) {
  std::array<std::uint8_t, pylox::kGcmNonceSize> nonce{};
  for (auto _ : state) {
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
      state.SkipWithError("random source failed");
      break;
    }
    benchmark::DoNotOptimize(nonce);
  }
}

// The floor: one reused EVP context, only the nonce set per packet.
void bareEvpOpen(benchmark::State& state, std::size_t keySize, std::size_t plaintextSize) {
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  const pylox::QXPacket packet = encryptor.encrypt(packetOf(dataUnit(1, plaintextSize))).value();
  const auto payload = packet.payload.span();
  const auto aad = pylox::packetAad(packet);
  const Bytes key = keyOf(keySize);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(context, keySize == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), nullptr,
                     key.data(), nullptr);
  const auto sealed = payload.subspan(pylox::kGcmNonceSize);
  const std::size_t textSize = sealed.size() - pylox::kGcmTagSize;
  Bytes tag(sealed.end() - static_cast<std::ptrdiff_t>(pylox::kGcmTagSize), sealed.end());
  for (auto _ : state) {
    Bytes plaintext(textSize);
    int written = 0;
    EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, payload.data());
    EVP_DecryptUpdate(context, nullptr, &written, aad.data(), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(context, plaintext.data(), &written, sealed.data(),
                      static_cast<int>(textSize));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data());
    const int ok = EVP_DecryptFinal_ex(context, plaintext.data() + written, &written);
    if (ok != 1) {
      state.SkipWithError("bare open failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext);
  }
  EVP_CIPHER_CTX_free(context);
  state.SetItemsProcessed(state.iterations());
}

// Datagram bytes in, message frame out of the Guarantor's data stream.
void receivePath(benchmark::State& state, std::size_t keySize, std::size_t plaintextSize) {
  common::FakeScheduler scheduler;
  const pylox::QXPacketEncryptor encryptor(cipherOf(keySize));
  constexpr std::uint32_t kDatagrams = 1 << 14;
  std::vector<common::SharedBytes> datagrams;
  datagrams.reserve(kDatagrams);
  for (std::uint32_t seq = 1; seq <= kDatagrams; ++seq) {
    const auto sealed = encryptor.encrypt(packetOf(dataUnit(seq, plaintextSize))).value();
    datagrams.emplace_back(pylox::packDatagram(sealed).value());
  }
  pylox::Guarantor guarantor;
  std::int64_t received = 0;
  const auto subscription = guarantor.dataStream().listen(
      [&](const common::MessageInfo& info) { received += info.size(); });
  const auto now = common::MonotonicClock::now();
  std::size_t next = 0;
  for (auto _ : state) {
    auto packet = pylox::unpackDatagram(datagrams[next]);
    auto opened = encryptor.decrypt(packet.value());
    guarantor.processIncomingMessage(opened.value().payload, now);
    scheduler.runUntilIdle();
    next = (next + 1) % datagrams.size();
  }
  benchmark::DoNotOptimize(received);
  state.SetItemsProcessed(state.iterations());
  guarantor.dispose();
  scheduler.runUntilIdle();
}

void registerAll() {
  benchmark::RegisterBenchmark("random_nonce", randomNonce);
  for (const std::size_t keySize : {std::size_t{16}, std::size_t{32}}) {
    const std::string bits = std::to_string(keySize * 8);
    benchmark::RegisterBenchmark(("seal/aes" + bits).c_str(), sealPacket, keySize)
        ->Arg(0)
        ->Arg(64)
        ->Arg(256)
        ->Arg(1200);
    benchmark::RegisterBenchmark(("open/aes" + bits).c_str(), openPacket, keySize)
        ->Arg(0)
        ->Arg(64)
        ->Arg(256)
        ->Arg(1200);
    for (const std::size_t size : {std::size_t{64}, std::size_t{256}, std::size_t{1200}}) {
      const std::string suffix = "/aes" + bits + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("bare_evp_open" + suffix).c_str(), bareEvpOpen, keySize, size);
      benchmark::RegisterBenchmark(("receive_path" + suffix).c_str(), receivePath, keySize, size);
    }
  }
}

// Each receive path's time as a multiple of bare open.
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nreceive path / bare EVP open of the same bytes:\n");
  for (const auto& [name, run] : runs.runs()) {
    const std::string prefix = "receive_path";
    if (name.rfind(prefix, 0) != 0) {
      continue;
    }
    const double time = run.GetAdjustedRealTime();
    const auto bare = runs.time("bare_evp_open" + name.substr(prefix.size()));
    if (bare && *bare > 0) {
      std::printf("  %-28s %6.2fx  (%.0f packets/s)\n", name.c_str(), time / *bare,
                  time > 0 ? 1e9 / time : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  registerAll();
  bench::RatioReporter reporter(printRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
