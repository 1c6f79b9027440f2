// Decoding of terminal input bytes into keys.
#include "cli/term_keys.hpp"

namespace vexa_cli::term {
namespace {

// The key of a CSI or SS3 sequence's final byte and first parameter; Char with ch 0 when unknown.
Key sequence_key(char final_byte, int param) {
  switch (final_byte) {
    case 'A':
      return key(KeyCode::Up);
    case 'B':
      return key(KeyCode::Down);
    case 'C':
      return key(KeyCode::Right);
    case 'D':
      return key(KeyCode::Left);
    case 'H':
      return key(KeyCode::Home);
    case 'F':
      return key(KeyCode::End);
    case '~':
      switch (param) {
        case 1:
        case 7:
          return key(KeyCode::Home);
        case 4:
        case 8:
          return key(KeyCode::End);
        case 3:
          return key(KeyCode::Delete);
        case 5:
          return key(KeyCode::PageUp);
        case 6:
          return key(KeyCode::PageDown);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return key(char32_t{0});
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // not a lead byte
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& out) {
  buf_.append(bytes);
  while (!buf_.empty()) {
    const std::size_t used = decode(out, false);
    if (used == 0) return;
    buf_.erase(0, used);
  }
}

void KeyDecoder::flush(std::vector<Key>& out) {
  while (!buf_.empty()) {
    const std::size_t used = decode(out, true);
    buf_.erase(0, used == 0 ? buf_.size() : used);
  }
}

std::size_t KeyDecoder::decode(std::vector<Key>& out, bool final) {
  const auto b = static_cast<unsigned char>(buf_[0]);
  if (b == 0x1B) {
    if (buf_.size() == 1) {
      if (!final) return 0;
      out.push_back(key(KeyCode::Escape));
      return 1;
    }
    const char intro = buf_[1];
    if (intro != '[' && intro != 'O') {
      // ESC and another key (Alt held, or Escape typed quickly before it): the Escape key alone.
      out.push_back(key(KeyCode::Escape));
      return 1;
    }
    // Parameters (digits and ';'), then one final byte from '@' to '~'.
    int param = 0;
    bool first = true;
    for (std::size_t i = 2; i < buf_.size(); ++i) {
      const char c = buf_[i];
      if (c >= '0' && c <= '9') {
        if (first && param < 1000) param = param * 10 + (c - '0');
        continue;
      }
      if (c == ';') {
        first = false;
        continue;
      }
      if (c >= '@' && c <= '~') {
        const Key k = sequence_key(c, param);
        if (k.code != KeyCode::Char) out.push_back(k);
        return i + 1;
      }
      return i + 1;  // malformed: dropped
    }
    if (!final) return 0;
    out.push_back(key(KeyCode::Escape));
    return 1;
  }
  switch (b) {
    case '\r':
    case '\n':
      out.push_back(key(KeyCode::Enter));
      return 1;
    case 0x7F:
    case 0x08:
      out.push_back(key(KeyCode::Backspace));
      return 1;
    case '\t':
      out.push_back(key(KeyCode::Tab));
      return 1;
    case 0x03:
      out.push_back(key(KeyCode::CtrlC));
      return 1;
    case 0x0C:
      out.push_back(key(KeyCode::CtrlL));
      return 1;
    case 0x15:
      out.push_back(key(KeyCode::CtrlU));
      return 1;
    default:
      break;
  }
  if (b < 0x20) return 1;
  const std::size_t len = utf8_length(b);
  if (len == 0) return 1;
  if (buf_.size() < len) return final ? buf_.size() : 0;
  char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(buf_[i]);
    if ((c & 0xC0) != 0x80) return i;  // broken sequence: dropped up to the next lead byte
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return len;
  if (cp >= 0x80 && cp < 0xA0) return len;
  out.push_back(key(cp));
  return len;
}

}  // namespace vexa_cli::term
