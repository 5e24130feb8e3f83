// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's error: a code and the lines of the user-visible message.
#ifndef PENNADEX_PARADOX_ERROR_H
#define PENNADEX_PARADOX_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace paradox {

// Error codes, grouped by category like the classic engine's (category in the high byte).
enum class ErrorCode : std::uint16_t {
    // I/O and open failures
    PathNotFound = 0x2101, // "Path not found."  (missing directory)
    TableNotFound = 0x2904, // "Table does not exist."
    FileAccess = 0x2103, // "Permission denied." / other OS errors on open
    IoError = 0x2104, // "I/O error." (read/write/sync failed, disk full)
    // Damaged or unsupported files
    Corrupt = 0x2105, // "Corrupt table/index header." and other damage
    Unsupported = 0x2106, // "Unsupported table format."
    // Integrity
    KeyViolation = 0x2601, // "Key violation."
    RequiredField = 0x2602, // "Field value required."
    // Locking and sharing
    TableLocked = 0x2701, // "Table is busy."
    RecordLocked = 0x2702, // "Record locked by another user."
    RecordChanged = 0x2703, // "Record was changed by another user."
    RecordDeleted = 0x2704, // "Record was deleted by another user."
    // Access
    ReadOnly = 0x2801, // "Table is read only."
    PasswordRequired = 0x2802, // "Insufficient table rights for operation. Password required."
    // Values
    InvalidValue = 0x2901, // a value that does not fit its field (text the code page lacks, too long, ...)
    InvalidParameter = 0x2902, // "Invalid parameter."
};

// Thrown by every engine operation that fails. The message is built from the lines as the classic engine builds
// its error text: the engine's text first, then the context lines (the file concerned, ...); empty lines are
// skipped, a line equal to an earlier one (letter case ignored) is not repeated, lines are joined by '\n' with no
// break after the last. With no line collected the text is "BDE error $XXXX" with the code in upper-case hex.
class Error : public std::runtime_error
{
public:
    Error(ErrorCode code, std::vector<std::string> lines);
    // An error the operating system reported with errno SYSTEMERROR, whose text (strerror) is one of LINES.
    Error(ErrorCode code, std::vector<std::string> lines, int systemError);

    ErrorCode code() const { return m_code; }
    const std::vector<std::string>& lines() const { return m_lines; }
    // The operating system's errno when one of the lines is its text (std::strerror of it); 0 otherwise. A program
    // that speaks another language than the system describes that line in its own.
    int systemError() const { return m_systemError; }

    // Joins lines by the rule above (also used by the layers above for their own composed errors).
    static std::string joinLines(const std::vector<std::string>& lines);

private:
    ErrorCode m_code;
    std::vector<std::string> m_lines;
    int m_systemError = 0;
};

} // namespace paradox

#endif
