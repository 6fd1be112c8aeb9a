#ifndef FLUTTER_STANDIN_ENGINE_METHOD_RESULT_H_
#define FLUTTER_STANDIN_ENGINE_METHOD_RESULT_H_

#include <string>
#include <utility>

#include "binary_messenger.h"
#include "method_codec.h"
#include "method_result.h"

namespace flutter {

// A result that encodes its answer and sends it back through the engine. A
// result dropped without an answer sends the empty reply (not implemented), so
// that the caller on the Dart side is never left waiting.
template <typename T>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
      : reply_(std::move(reply)), codec_(codec) {}

  ~EngineMethodResult() override {
    if (!this->answered()) reply_(nullptr, 0);
  }

 protected:
  void SuccessInternal(const T* result) override { Send(*codec_->EncodeSuccessEnvelope(result)); }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    Send(*codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }
  void NotImplementedInternal() override { reply_(nullptr, 0); }

 private:
  void Send(const std::vector<uint8_t>& bytes) { reply_(bytes.data(), bytes.size()); }

  BinaryReply reply_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif
