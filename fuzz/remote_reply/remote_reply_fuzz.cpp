// A reply from a server is outside input: loading it and reading its items in
// any order either works or raises the uncompress error, and never takes more
// memory than the frame cap. The first byte picks the compression and the
// order of item kinds; the rest is the frame. A server callback is answered
// as a cursor answers it: its items are read within their bounds, and a
// record of the wrong size or too many questions is refused. With the mode's
// top bit a plain reply is read as a field list, which is taken whole or
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/engine/wire/RemoteCursorCalls.h"
#include "db/engine/wire/RemoteFrame.h"

namespace {
constexpr size_t kCap = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> frame(data + 1, data + size);
  ostrel::TRemoteReader reader;
  try {
    reader.Load(frame, (mode & 1) != 0, kCap);
    if (reader.TotalSize() > kCap) std::abort();
    if (reader.Code() == ostrel::OSTREL_REMOTECALLBACK) {
      ostrel::TRemoteCallbackAnswers answers;
      answers.RecordSize = 8;
      answers.MaxFilterQuestions = mode >> 6;
      answers.FilterRecord = [](std::span<const uint8_t> record, int32_t) { return record.size() == 8; };
      ostrel::TRemoteWriter answer;
      answer.Begin(ostrel::REQUEST_CALLBACKRESPONSE);
      uint32_t questions = 0;
      uint32_t notifications = 0;
      const uint16_t kind = reader.ReadUInt16();
      try {
        ostrel::TRemoteCursorCalls::AnswerCallback(answers, kind, reader, answer, questions, notifications);
      } catch (const ostrel::EOstrelEngineError& e) {
        if (e.ErrorCode != ostrel::OSTREL_REMOTECALLBACKERR && e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
      }
      if (questions > answers.MaxFilterQuestions + 1) std::abort();
      return 0;
    }
    if ((mode & 0x80) != 0 && reader.Code() == 0) {
      std::vector<ostrel::TExpTreePtr> expressions;
      const auto descs = ostrel::TRemoteCursorCalls::ReadFieldDescs(reader, 33000, 64, expressions);
      if (descs.size() > ostrel::kMaxFieldCount || expressions.size() != descs.size()) std::abort();
      return 0;
    }
    for (unsigned step = 0; !reader.AtEnd(); ++step) {
      switch (((mode >> 1) + step) & 7) {
        case 0: reader.ReadBool(); break;
        case 1: reader.ReadUInt16(); break;
        case 2: reader.ReadInt32(); break;
        case 3: reader.ReadInt64(); break;
        case 4:
          if (reader.ReadText().size() > ostrel::kRemoteMaxText) std::abort();
          break;
        default: reader.NextItem(); break;
      }
    }
  } catch (const ostrel::EOstrelEngineError& e) {
    if (e.ErrorCode != ostrel::OSTREL_UNCOMPRESS) std::abort();
  }
  return 0;
}
