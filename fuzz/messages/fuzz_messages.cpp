// Frames cut from hostile bytes, decoded through the protocol table and the classes outside it,
// and cursor reads steered by the bytes themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/message/message_info.h"
#include "contracts/src/parameter_page.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "korvesta/types/manet/network.h"
#include "korvesta/types/video/video.h"
#include "zaddle/buffer_reader.h"
#include "zaddle/buffer_writer.h"

namespace {

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Reads the payload with a read chosen by each byte of `program`; fixed-width values must write
// back to the bytes they came from, and a failed read must not move the cursor.
void readSteered(std::span<const std::uint8_t> program, std::span<const std::uint8_t> payload) {
  // One reader serves the whole program, so each read starts where the previous one left the
  // cursor.
  zaddle::BufferReader reader(payload);
  for (const std::uint8_t op : program) {
    const std::int64_t before = reader.position();
    // Made anew for each op, so the write-back lands at its start; 8 bytes hold the widest value,
    // the 64-bit integer.
    std::vector<std::uint8_t> echo(8);
    zaddle::BufferWriter writer(echo);
    std::int64_t width = 0;
    bool failed = false;
    // Only the fixed-width integer reads go through here. Setting `width` is what turns on the
    // cursor and byte checks after the switch; the other reads leave it at 0.
    auto take = [&](auto result, auto write, std::int64_t w) {
      width = w;
      failed = result.error.has_value();
      require(failed != result.value.has_value());
      if (!failed) {
        require(!(writer.*write)(*result.value).has_value());
      }
    };
    switch (op % 12) {
      case 0:
        take(reader.readUint8(), &zaddle::BufferWriter::writeUint8, 1);
        break;
      case 1:
        // The signed byte is echoed through the unsigned write because the comparison below looks
        // at bytes, not at the sign.
        take(reader.readInt8(), &zaddle::BufferWriter::writeUint8, 1);
        break;
      case 2:
        take(reader.readUint16(), &zaddle::BufferWriter::writeUint16, 2);
        break;
      case 3:
        take(reader.readInt16(), &zaddle::BufferWriter::writeInt16, 2);
        break;
      case 4:
        take(reader.readUint32(), &zaddle::BufferWriter::writeUint32, 4);
        break;
      case 5:
        take(reader.readInt32(), &zaddle::BufferWriter::writeInt32, 4);
        break;
      case 6:
        take(reader.readInt64(), &zaddle::BufferWriter::writeInt64, 8);
        break;
      case 7:
        failed = reader.readFloat32().error.has_value();
        break;
      case 8:
        failed = reader.readFloat64().error.has_value();
        break;
      case 9: {
        const auto [text, error] = reader.readString();
        require(text.has_value() != error.has_value());
        failed = error.has_value();
        break;
      }
      case 10: {
        const auto [bytes, error] = reader.readBytes();
        require(bytes.has_value() != error.has_value());
        // The cursor must pass a 4-byte prefix as well as the data: 3 bytes of content move it by
        // 7.
        require(!bytes ||
                static_cast<std::int64_t>(bytes->size()) + 4 == reader.position() - before);
        failed = error.has_value();
        break;
      }
      default:
        // Only a remainder of 11 gets here, so op runs 11, 23, up to 251 and the cursor is asked
        // to move by 0 to 20 bytes.
        failed = reader.advance(op / 12).has_value();
        require(!failed || reader.position() == before);
        break;
    }
    require(reader.position() >= 0 && reader.remaining() >= 0);
    if (width > 0) {
      if (failed) {
        require(reader.position() == before);
      } else {
        require(reader.position() == before + width);
        require(std::equal(echo.begin(), echo.begin() + width,
                           payload.begin() + static_cast<std::ptrdiff_t>(before)));
      }
    }
    // The first failed read ends the program; later ops are not tried at the same place.
    if (failed) {
      return;
    }
  }
}

// A decode either fails with nothing consumed or gives a message of exactly the bytes it used,
// which encodes again to a payload that decodes to the same text.
void checkDecoded(const korvesta::ManetProtocol::Decoded& decoded,
                  korvesta::ManetProtocol::Decoder decoder, std::size_t available) {
  require(decoded.message.has_value() != decoded.error.has_value());
  if (!decoded.message) {
    require(decoded.consumed == 0);
    return;
  }
  const auto& message = **decoded.message;
  require(message.serializedSize() == decoded.consumed);
  require(decoded.consumed >= 0 && static_cast<std::size_t>(decoded.consumed) <= available);
  // Sized to exactly what was consumed, so an encoding that needs more room than the original took
  // shows up as a serialize error.
  std::vector<std::uint8_t> again(static_cast<std::size_t>(decoded.consumed));
  require(!message.serialize(again).has_value());
  const auto redecoded = decoder(again);
  require(redecoded.message.has_value() && redecoded.consumed == decoded.consumed);
  // Text is compared, not bytes, so an input that has more than one encoding for the same content
  // still passes.
  require((*redecoded.message)->toString() == message.toString());
}

// Gives a class outside the table the result type of the table's decoders: the typed message moves
// into a shared pointer to const, and an error is passed on. That lets checkDecoded treat both
// kinds alike.
template <typename M>
korvesta::ManetProtocol::Decoded decodeErased(std::span<const std::uint8_t> bytes) {
  auto decoded = M::deserialize(bytes);
  if (!decoded.message) {
    return korvesta::ManetProtocol::Decoded::failure(std::move(*decoded.error));
  }
  return {std::make_shared<const M>(std::move(*decoded.message)), decoded.consumed, std::nullopt};
}

// Classes with ids of other numberings, or none, that decode outside input too.
constexpr korvesta::ManetProtocol::Decoder kOtherDecoders[] = {
    &decodeErased<korvesta::StreamFragment>, &decodeErased<korvesta::StreamStats>,
    &decodeErased<korvesta::VideoData>,      &decodeErased<korvesta::WifiStats>,
    &decodeErased<korvesta::LteStats>,
};

void decodeAll(int id, std::span<const std::uint8_t> payload) {
  // An id without a decoder must also have no name, which keeps the two lookups of the table in
  // step.
  if (const auto decoder = korvesta::ManetProtocol::decoderFor(id)) {
    checkDecoded(decoder(payload), decoder, payload.size());
  } else {
    require(korvesta::ManetProtocol::messageName(id) == "unknown");
  }
  // The cast comes before the modulo so that a negative id still gives an index from 0 to 4; -1,
  // for example, picks 0.
  const auto other = kOtherDecoders[static_cast<std::size_t>(id) % std::size(kOtherDecoders)];
  checkDecoded(other(payload), other, payload.size());
  const auto [page, error] = korvesta::readParameterPage(payload);
  require(page.has_value() != error.has_value());
  if (page) {
    // The page may announce more items than it carries, but not fewer.
    require(page->itemCount >= static_cast<std::int64_t>(page->values.size()));
    for (const auto& value : page->values) {
      // The number is dropped; the call is there to run the conversion on whatever type and value
      // pairs the page holds.
      static_cast<void>(korvesta::parameterNumber(value.valueType, value.value));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const common::SharedBytes input(std::vector<std::uint8_t>(data, data + size));
  std::size_t offset = 0;
  while (input.size() - offset >= 5) {
    const auto [info, consumed] = common::MessageInfoParser::parse(input.slice(offset));
    if (!info) {
      // With nothing consumed the offset could not advance, so the loop has to stop here.
      require(consumed == 0);
      break;
    }
    // A frame is 5 bytes of header and then its payload: a size of 7 consumes 12.
    require(consumed == info->size() + 5);
    require(static_cast<std::int64_t>(info->payload().size()) == info->size());
    // The payload must be a view into the input just after the header, not a copy.
    require(info->payload().data() == input.data() + offset + 5);
    const auto payload = info->payload();
    decodeAll(info->id(), payload);
    // The divisor is one more than the size so that either part may be empty. With 10 bytes and a
    // first byte of 25, 25 % 11 gives 3 bytes of program and 7 to read.
    const std::size_t split = payload.empty() ? 0 : payload[0] % (payload.size() + 1);
    readSteered(payload.first(split), payload.subspan(split));
    offset += static_cast<std::size_t>(consumed);
  }
  return 0;
}
