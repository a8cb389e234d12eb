/*
 * Holds query parameters and turns SQL text with ":name" markers into "?" form. A TParam stores a
 * name, a field type, a parameter kind, a variant value and a Bound flag, and converts that value
 * to and from the fixed-size native layout fields use: callers size a buffer with GetDataSize,
 * then fill it with GetData or read it back with SetData. TParams owns its parameters through
 * unique_ptr, so references returned by AddParam or FindParam stay valid while the list grows.
 * ParseSQL can rebuild that list from the markers, one untyped parameter per marker.
 */
#include "platform/data/Params.h"

#include <cstring>

#include "platform/data/DbConsts.h"
#include "platform/data/DbUtils.h"
#include "platform/data/Field.h"

namespace platform::data {

// Used only by SetValue to give an untyped parameter a type; any variant kind not listed, such as
// Null or Empty, yields ftUnknown.
static TFieldType TypeOfVariant(const TVariant& v) {
  switch (v.Type()) {
    case TVarType::Boolean:
      return ftBoolean;
    case TVarType::Smallint:
      return ftSmallint;
    case TVarType::Integer:
      return ftInteger;
    case TVarType::Word:
      return ftWord;
    case TVarType::LargeInt:
      return ftLargeint;
    case TVarType::Float:
      return ftFloat;
    case TVarType::Currency:
      return ftCurrency;
    case TVarType::Bcd:
      return ftBCD;
    case TVarType::Date:
      return ftDate;
    case TVarType::Time:
      return ftTime;
    case TVarType::DateTime:
      return ftDateTime;
    case TVarType::String:
      return ftString;
    case TVarType::Bytes:
      return ftBlob;
    default:
      return ftUnknown;
  }
}

void TParam::SetValue(const TVariant& v) {
  // The type is taken before the value is stored, and only while untyped: an Integer variant on an
  // ftUnknown parameter makes it ftInteger, and later values never change that type.
  if (dataType_ == ftUnknown) dataType_ = TypeOfVariant(v);
  bound_ = !v.IsEmpty();
  value_ = v.IsEmpty() ? TVariant::Null() : v;
}

void TParam::Assign(const TParam& other) {
  name_ = other.name_;
  dataType_ = other.dataType_;
  paramType_ = other.paramType_;
  value_ = other.value_;
  bound_ = other.bound_;
}

void TParam::AssignFieldValue(const TField* field, const TVariant& value) {
  // The parameter's name is left as it is, and it is bound even when the value is Null or Empty.
  dataType_ = field->DataType() == ftAutoInc ? ftInteger : field->DataType();
  value_ = value.IsEmpty() ? TVariant::Null() : value;
  bound_ = true;
}

void TParam::AssignField(const TField* field) {
  if (field == nullptr) return;
  // The name is set after the value, so AssignFieldValue can stay name-neutral for callers that
  // pass their own value.
  AssignFieldValue(field, field->Value());
  name_ = field->FieldName();
}

int TParam::GetDataSize() const {
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
      // The +1 makes room for the terminating zero that GetData copies from c_str(); "abc" needs 4
      // bytes.
      return static_cast<int>(AsString().size()) + 1;
    case ftBoolean:
    case ftSmallint:
    case ftWord:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
      return 34;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      // Binary kinds carry their raw bytes with no terminator, and a Null value needs no bytes.
      return IsNull() ? 0 : static_cast<int>(value_.AsString().size());
    default:
      return 0;
  }
}

// memcpy writes through the untyped buffer without alignment or aliasing requirements on the
// caller's memory.
template <class T>
static void Put(void* buffer, T v) {
  std::memcpy(buffer, &v, sizeof v);
}

void TParam::GetData(void* buffer) const {
  int size = GetDataSize();
  // Zeroing first is what makes a Null value write all zeros; the early return leaves the buffer
  // in that state.
  if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
  if (IsNull()) return;
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo: {
      std::string s = AsString();
      std::memcpy(buffer, s.c_str(), s.size() + 1);
      break;
    }
    case ftBoolean:
      Put<uint16_t>(buffer, AsBoolean() ? 1 : 0);
      break;
    case ftSmallint:
      Put<int16_t>(buffer, static_cast<int16_t>(AsInteger()));
      break;
    case ftWord:
      Put<uint16_t>(buffer, static_cast<uint16_t>(AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      Put<int32_t>(buffer, AsInteger());
      break;
    case ftLargeint:
      Put<int64_t>(buffer, AsLargeInt());
      break;
    case ftFloat:
    case ftCurrency:
      Put<double>(buffer, AsFloat());
      break;
    case ftDate:
      Put<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Date);
      break;
    case ftTime:
      Put<int32_t>(buffer, DateTimeToTimeStamp(AsDateTime()).Time);
      break;
    case ftDateTime:
      Put<double>(buffer, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime())));
      break;
    case ftBCD: {
      TBcd bcd;
      // The currency is packed with precision 32 and 4 decimal places; a value that does not fit
      // reports SFieldValueError with the parameter's name.
      if (!CurrToBCD(AsCurrency(), bcd, 32, 4)) DatabaseErrorFmt(SFieldValueError, {name_});
      std::memcpy(buffer, &bcd, sizeof bcd);
      break;
    }
    default: {
      // Binary kinds copy exactly the bytes that GetDataSize counted for them.
      std::string s = value_.AsString();
      std::memcpy(buffer, s.data(), s.size());
      break;
    }
  }
}

template <class T>
static T Get(const void* buffer) {
  T v;
  std::memcpy(&v, buffer, sizeof v);
  return v;
}

void TParam::SetData(const void* buffer) {
  TVariant v;
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
      // The text is read up to the first zero byte, so the buffer must be zero-terminated.
      v = TVariant(std::string(static_cast<const char*>(buffer)));
      break;
    case ftBoolean:
      v = TVariant(Get<uint16_t>(buffer) != 0);
      break;
    case ftSmallint:
      v = TVariant::Smallint(Get<int16_t>(buffer));
      break;
    case ftWord:
      v = TVariant::Word(Get<uint16_t>(buffer));
      break;
    case ftInteger:
    case ftAutoInc:
      v = TVariant(static_cast<int>(Get<int32_t>(buffer)));
      break;
    case ftLargeint:
      v = TVariant(Get<int64_t>(buffer));
      break;
    case ftFloat:
      v = TVariant(Get<double>(buffer));
      break;
    case ftCurrency:
      // Currency travels as a double in the native form, matching what GetData writes for
      // ftCurrency.
      v = TVariant(Currency::FromDouble(Get<double>(buffer)));
      break;
    case ftDate:
      v = TVariant::FromDate(TimeStampToDateTime(TTimeStamp{0, Get<int32_t>(buffer)}));
      break;
    case ftTime:
      // The native time is milliseconds since midnight; dividing by MSecsPerDay gives the day
      // fraction, so noon reads as 0.5.
      v = TVariant::FromTime(static_cast<double>(Get<int32_t>(buffer)) / MSecsPerDay);
      break;
    case ftDateTime:
      v = TVariant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(Get<double>(buffer))));
      break;
    case ftBCD: {
      TBcd bcd;
      std::memcpy(&bcd, buffer, sizeof bcd);
      Currency c;
      if (!BCDToCurr(bcd, c)) DatabaseErrorFmt(SFieldValueError, {name_});
      v = TVariant(c);
      break;
    }
    default:
      // Types with no native read form, such as blobs, report SFieldValueError.
      DatabaseErrorFmt(SFieldValueError, {name_});
  }
  // Binding happens only after a successful conversion; a zero string or a zero number still
  // binds.
  value_ = v;
  bound_ = true;
}

// ---------------------------------------------------------------- TParams

TParam& TParams::AddParam(const std::string& name) {
  // Names are not checked for duplicates; FindParam answers the first match.
  items_.push_back(std::make_unique<TParam>());
  items_.back()->SetName(name);
  return *items_.back();
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  TParam& p = AddParam(name);
  p.SetDataType(type);
  p.SetParamType(paramType);
  return p;
}

void TParams::Delete(int index) {
  items_.erase(items_.begin() + index);
}

TParam* TParams::FindParam(const std::string& name) {
  for (auto& p : items_) {
    if (SameText(p->Name(), name)) return p.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
  TParam* p = FindParam(name);
  if (p == nullptr) DatabaseErrorFmt(SParameterNotFound, {name}, owner_);
  return *p;
}

std::vector<TParam*> TParams::GetParamList(const std::string& names) {
  std::vector<TParam*> out;
  for (const std::string& n : SplitFieldNames(names)) out.push_back(&ParamByName(n));
  return out;
}

void TParams::Assign(const TParams& other) {
  // Without this check, clearing items_ would destroy the parameters about to be copied.
  if (&other == this) return;
  items_.clear();
  for (const auto& p : other.items_) items_.push_back(std::make_unique<TParam>(*p));
}

void TParams::AssignValues(const TParams& other) {
  for (auto& p : items_) {
    for (const auto& q : other.items_) {
      // Matching is case-insensitive, and TParam::Assign also copies the other parameter's name,
      // types and Bound, so a match can change this parameter's name casing and type.
      if (SameText(p->Name(), q->Name())) {
        p->Assign(*q);
        break;
      }
    }
  }
}

bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TParam& a = *items_[i];
    const TParam& b = *other.items_[i];
    // Names are compared case-sensitively here, unlike FindParam, and order matters.
    if (a.Name() != b.Name() || a.DataType() != b.DataType() || a.ParamType() != b.ParamType() ||
        a.Bound() != b.Bound() || !(a.Value() == b.Value())) {
      return false;
    }
  }
  return true;
}

static bool IsNameDelimiter(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
}

// Example: "select * from t where id = :id and s = ':x'" gives "select * from t where id = ? and s
// = ':x'" and, with doCreate, one parameter named "id". A ':' followed directly by a delimiter
// still becomes "?" with an empty-named parameter.
std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
  if (doCreate) Clear();
  std::string out;
  out.reserve(sql.size());
  char quote = 0;  // the quote character of the literal we are in
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      ++i;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    // A doubled colon yields one literal colon and never starts a parameter, so "a::b" stays
    // "a:b".
    if (i + 1 < sql.size() && sql[i + 1] == ':') {
      out += ':';
      i += 2;
      continue;
    }
    // A parameter marker: the name runs to a delimiter outside quotes.
    size_t j = i + 1;
    std::string name;
    // For :"Order Date" the name is the text between the quotes; characters right after the
    // closing quote, up to a delimiter, are appended to it. An unclosed quote makes the name run
    // to the end of the text.
    if (j < sql.size() && (sql[j] == '"' || sql[j] == '\'')) {
      char q = sql[j];
      size_t end = sql.find(q, j + 1);
      if (end == std::string::npos) end = sql.size();
      name = sql.substr(j + 1, end - j - 1);
      j = end < sql.size() ? end + 1 : end;
      while (j < sql.size() && !IsNameDelimiter(sql[j])) name += sql[j++];
    } else {
      while (j < sql.size() && !IsNameDelimiter(sql[j])) name += sql[j++];
    }
    if (doCreate) AddParam(name);
    out += '?';
    i = j;
  }
  return out;
}

}  // namespace platform::data
