// The enumerations and small types of the dataset model: field data types
// (numbered as the class library numbers them, since the engine's type tables
// are indexed by these numbers), dataset states, data events, get modes,
// bookmark flags, error actions and option sets.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace platform::data {

enum TFieldType : int {
  ftUnknown = 0,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};
inline constexpr int kFieldTypeCount = 38;

// "String", "Integer", ...: the names used in type-mismatch messages.
const char* FieldTypeName(TFieldType type);
// Blob-like types: ftBlob to ftTypedBinary, and the two Oracle blob types.
bool IsBlobFieldType(TFieldType type);

enum TDataSetState : int {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

enum TDataEvent : int {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};

enum TGetMode : int { gmCurrent, gmNext, gmPrior };
enum TGetResult : int { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataAction : int { daFail, daAbort, daRetry };
enum TFieldKind : int { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : int { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };
enum TResyncModeFlag : int { rmExact, rmCenter };
enum TLocateOption : int { loCaseInsensitive, loPartialKey };
enum TFilterOption : int { foCaseInsensitive, foNoPartialCompare };
enum TIndexOption : int {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
enum TFieldAttribute : int { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
enum TParamType : int { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A small set of enumeration values (at most 32 members).
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr TSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
  static constexpr TSet FromBits(uint32_t bits) {
    TSet s;
    s.bits_ = bits;
    return s;
  }

 private:
  static constexpr uint32_t Bit(E e) { return 1u << static_cast<int>(e); }
  uint32_t bits_ = 0;
};

using TResyncMode = TSet<TResyncModeFlag>;
using TLocateOptions = TSet<TLocateOption>;
using TFilterOptions = TSet<TFilterOption>;
using TIndexOptions = TSet<TIndexOption>;
using TFieldAttributes = TSet<TFieldAttribute>;

// A bookmark: the bytes a dataset gives for a record; empty means none.
using TBookmark = std::vector<uint8_t>;
// A record buffer of the dataset's buffer window; the layout is the dataset's.
using TRecordBuffer = uint8_t*;

}  // namespace platform::data
