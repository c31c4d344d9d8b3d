// The event handler behind the reader's fast path. Every event either goes to the value
// that the last member name (or the enclosing list) designates, or is skipped as part of
// an unknown member; anything the tree-based reader might treat otherwise gives up.
#include "common/json/event_reader.hpp"

#include "common/json/reader.hpp"

namespace common::json::detail {

bool decodeEvents(std::string_view text, void* target, const ValueOps& ops) {
  try {
    EventDecoder decoder(target, ops);
    return nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &decoder);
  } catch (...) {
    return false;
  }
}

bool EventDecoder::tooDeep() const {
  return frames_.size() + skipDepth_ >= static_cast<std::size_t>(kMaxDepth);
}

bool EventDecoder::pushRecord(void* record, const RecordOps& ops) {
  frames_.push_back(Frame{record, &ops, nullptr});
  return true;
}

bool EventDecoder::pushVector(void* vector, const VectorOps& ops) {
  frames_.push_back(Frame{vector, nullptr, &ops});
  return true;
}

EventDecoder::Target EventDecoder::next() {
  if (frames_.empty() || frames_.back().record != nullptr) {
    // The root, or a record member whose name came just before.
    return std::exchange(pending_, Target{});
  }
  const Frame& list = frames_.back();
  return Target{list.vector->append(list.value), list.vector->elementOps};
}

bool EventDecoder::skipScalar() {
  if (!skipping_) return false;
  if (skipDepth_ == 0) skipping_ = false;  // the unknown member's whole value
  return true;
}

bool EventDecoder::null() {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->null(t.value);
}

bool EventDecoder::boolean(bool value) {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->boolean(t.value, value);
}

bool EventDecoder::number_integer(Json::number_integer_t value) {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->integer(t.value, value);
}

bool EventDecoder::number_unsigned(Json::number_unsigned_t value) {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->unsignedInteger(t.value, value);
}

bool EventDecoder::number_float(Json::number_float_t value, const Json::string_t&) {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->floating(t.value, value);
}

bool EventDecoder::string(Json::string_t& value) {
  if (skipScalar()) return true;
  const Target t = next();
  return t.value != nullptr && t.ops->string(t.value, value);
}

bool EventDecoder::binary(Json::binary_t&) { return false; }  // JSON text has none

bool EventDecoder::start_object(std::size_t) {
  if (tooDeep()) return false;
  if (skipping_) {
    ++skipDepth_;
    return true;
  }
  const Target t = next();
  return t.value != nullptr && t.ops->startObject(*this, t.value);
}

bool EventDecoder::key(Json::string_t& name) {
  if (skipping_) return true;
  Frame& record = frames_.back();
  const int field = record.record->find(name, record.expected);
  if (field < 0) {
    skipping_ = true;
    skipDepth_ = 0;
    return true;
  }
  // A second member for the same field: the tree keeps one value per exact name, in the
  // place of its first occurrence, so only the tree-based reader gets that case right.
  const std::uint64_t bit = std::uint64_t{1} << field;
  if ((record.fieldsSet & bit) != 0) return false;
  record.fieldsSet |= bit;
  record.expected = static_cast<std::size_t>(field) + 1;
  pending_ = Target{record.record->member(record.value, field), record.record->memberOps(field)};
  return true;
}

bool EventDecoder::end_object() {
  if (skipping_) {
    if (--skipDepth_ == 0) skipping_ = false;
    return true;
  }
  frames_.pop_back();
  return true;
}

bool EventDecoder::start_array(std::size_t) {
  if (tooDeep()) return false;
  if (skipping_) {
    ++skipDepth_;
    return true;
  }
  const Target t = next();
  return t.value != nullptr && t.ops->startArray(*this, t.value);
}

bool EventDecoder::end_array() {
  if (skipping_) {
    if (--skipDepth_ == 0) skipping_ = false;
    return true;
  }
  frames_.pop_back();
  return true;
}

bool EventDecoder::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  return false;  // the tree-based reader words the error
}

}  // namespace common::json::detail
