// A reader of comma-separated records as spreadsheets and the catalogue's publisher write them:
// fields in double quotes may hold commas, line breaks and doubled quotes; CRLF line ends read
// as LF (inside quoted fields too); empty lines are skipped; records may differ in length.
// A quote inside an unquoted field, or text after a closing quote, makes the input malformed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::source {

class CSVReader {
 public:
  // text must outlive the reader. A leading UTF-8 byte order mark is skipped.
  explicit CSVReader(std::string_view text);

  // Reads the next record into fields: true when one was read, false at the end of the text,
  // an error naming the line when the text is malformed there. The views stay valid until
  // the next call.
  core::Result<bool> Next(std::vector<std::string_view>& fields);

 private:
  struct Span {
    bool owned;  // in unquoted_ rather than in the text
    std::size_t at, len;
  };
  core::Error malformed(std::size_t line, std::string_view what) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::string unquoted_;  // fields whose text differs from the input (doubled quotes, CRLF)
  std::vector<Span> spans_;
};

}  // namespace quorvane::source
