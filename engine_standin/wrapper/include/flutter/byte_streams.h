#ifndef FLUTTER_STANDIN_BYTE_STREAMS_H_
#define FLUTTER_STANDIN_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flutter {

// Reads a message front to back. Every read is bounds-checked: a short message
// sets the failed flag and yields zeros instead of reading past the end.
class ByteStreamReader {
 public:
  ByteStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte();
  // Copies length bytes into destination, or fails and fills nothing.
  bool ReadBytes(uint8_t* destination, size_t length);
  // Skips to the next multiple of alignment, counted from the message start.
  void ReadAlignment(size_t alignment);

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }
  bool failed() const { return failed_; }
  void Fail() { failed_ = true; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
  bool failed_ = false;
};

// Appends to a growing message.
class ByteStreamWriter {
 public:
  explicit ByteStreamWriter(std::vector<uint8_t>* bytes) : bytes_(bytes) {}

  void WriteByte(uint8_t byte) { bytes_->push_back(byte); }
  void WriteBytes(const uint8_t* source, size_t length) {
    bytes_->insert(bytes_->end(), source, source + length);
  }
  // Pads with zeros to the next multiple of alignment, counted from the message start.
  void WriteAlignment(size_t alignment) {
    while (bytes_->size() % alignment != 0) bytes_->push_back(0);
  }

 private:
  std::vector<uint8_t>* bytes_;
};

}  // namespace flutter

#endif
