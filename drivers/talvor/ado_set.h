// The suite's record set: one query on the suite database with typed reads and writes of
// the current row's fields, by 0-based index or by name, and an export as TAB-separated
// text. A read of a null field gives the type's empty value and 0; a value of a type the
// read does not take throws CMsgException("Type de donnée incorrecte"). Database errors
// are passed on as platform::db::Error, but by Open, which shows them and returns 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/db/record_set.h"

namespace ferrant::talvor {

using platform::db::Date;
using platform::db::Value;

// A value as text: empty for null, "True"/"False", integers in decimal, numbers in the
// shortest form that reads back (always with a point), dates "YYYY-MM-DD HH:MM:SS".
std::string VariantToText(const Value& value);

class CADOSet {
  public:
    // Mode 2: dynamic cursor, pessimistic lock; 3: static, optimistic; any other mode m:
    // cursor m, read-only.
    CADOSet(platform::db::Connection* connection, int mode)
        : connection_(connection), mode_(mode) {}

    // Runs `sql` with `params` bound to its '?' places. 1 on success; 0 after an error,
    // which is shown in a box.
    int Open(std::string_view sql, std::span<const Value> params = {});
    int Open(std::string_view sql, std::initializer_list<Value> params) {
        return Open(sql, std::span<const Value>(params.begin(), params.size()));
    }
    void Close() { set_.close(); }
    bool IsEOF() const { return set_.eof(); }
    void MoveNext() { set_.move_next(); }
    void AddNew() { set_.add_new(); }
    void Update() { set_.update(); }
    const platform::db::RecordSet& RecordSet() const { return set_; }

    // Boolean true reads as -1 by index and as 1 by name.
    int GetInt(size_t index, int32_t& out) const;
    int GetInt(std::string_view name, int32_t& out) const;
    int GetFloat(size_t index, float& out) const;
    int GetFloat(std::string_view name, float& out) const;
    int GetDouble(size_t index, double& out) const;
    int GetDouble(std::string_view name, double& out) const;
    // Trailing white space removed.
    int GetText(size_t index, std::string& out) const;
    int GetText(std::string_view name, std::string& out) const;
    // Null gives a date with the status null.
    int GetDate(size_t index, Date& out) const;
    int GetDate(std::string_view name, Date& out) const;
    int GetBool(std::string_view name, uint8_t& out) const;
    // Any value as VariantToText gives it; an error is shown and gives an empty text.
    std::string GetValueText(std::string_view name) const;

    int SetNull(size_t index);
    int SetNull(std::string_view name);
    int SetInt(size_t index, int32_t value);
    int SetInt(std::string_view name, int32_t value);
    int SetFloat(size_t index, float value);
    int SetFloat(std::string_view name, float value);
    int SetDouble(size_t index, double value);
    int SetDouble(std::string_view name, double value);
    int SetText(size_t index, std::string_view value);
    int SetText(std::string_view name, std::string_view value);
    int SetDate(size_t index, const Date& value);
    // Stores the date's day number as a double.
    int SetDate(std::string_view name, const Date& value);
    int SetBool(std::string_view name, int value);

    // With the header flag, the field names joined by TAB; then every row from the current
    // one on, values joined by TAB (doubles "%.6g"), each line ended by "\n".
    void ExportText(std::ostream& out, bool with_header);

  private:
    size_t index_of(std::string_view name) const;
    int set(size_t index, Value value);

    platform::db::Connection* connection_;  // not owned
    int mode_;
    platform::db::RecordSet set_;
};

}  // namespace ferrant::talvor
