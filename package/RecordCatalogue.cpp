/*
 * Turns the decimal texts of package records into ints without failing: a text with no number
 * gives 0, and values beyond int stop at its limits. Both parsers skip leading white space and
 * ignore whatever follows the number. Integers are summed digit by digit; a version number is
 * first cut out as a narrow string, then converted by from_chars and scaled by 100.
 */
#include "package/RecordCatalogue.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// The C locale's white space, independent of the current locale.
bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

size_t SkipSpace(const std::wstring& text, size_t position)
{
    while (position < text.size() && IsSpace(text[position])) {
        ++position;
    }
    return position;
}

size_t SkipDigits(const std::wstring& text, size_t position)
{
    while (position < text.size() && IsDigit(text[position])) {
        ++position;
    }
    return position;
}

// Rough decimal magnitude of a number text ("digits[.digits][e[sign]digits]"): the power of
// ten of its first non-zero digit, plus one. Used only to tell overflow from underflow.
long long DecimalMagnitude(const std::string& number)
{
    const size_t exponentMark = number.find_first_of("eE");
    const std::string mantissa = number.substr(0, exponentMark);
    // Without a point, find gives npos and the mantissa's end serves as the point. So 100 has
    // magnitude 3, 1.05 has 1 and 0.05 has -1.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t firstNonZero = mantissa.find_first_not_of("0.");
    if (firstNonZero == std::string::npos) {
        return LLONG_MIN;
    }
    long long magnitude = firstNonZero < point ? static_cast<long long>(point - firstNonZero)
                                               : -static_cast<long long>(firstNonZero - point - 1);
    if (exponentMark != std::string::npos) {
        // A digit is sure to follow the mark and its sign, because PackageVersionNumber keeps an
        // exponent only when it has digits.
        size_t i = exponentMark + 1;
        const bool negative = number[i] == '-';
        if (number[i] == '+' || number[i] == '-') {
            ++i;
        }
        long long exponent = 0;
        // The bound ends the loop before a long run of exponent digits could overflow 64 bits.
        for (; i < number.size() && exponent < 1000000000; ++i) {
            exponent = exponent * 10 + (number[i] - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

int ParseDecimalInteger(const std::wstring& text)
{
    size_t position = SkipSpace(text, 0);
    bool negative = false;
    if (position < text.size() && (text[position] == L'+' || text[position] == L'-')) {
        negative = text[position] == L'-';
        ++position;
    }
    // Accumulate towards the sign's limit so INT_MIN itself stays representable.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (; position < text.size() && IsDigit(text[position]); ++position) {
        magnitude = magnitude * 10 + (text[position] - L'0');
        // Clamping inside the loop keeps the product within 64 bits however many digits follow:
        // 99999999999 ends as 2147483647.
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int PackageVersionNumber(const std::wstring& versionText)
{
    // The longest prefix (after white space) of the form [sign] digits [. digits]
    // [e [sign] digits], with at least one digit in the mantissa.
    const size_t start = SkipSpace(versionText, 0);
    size_t position = start;
    if (position < versionText.size() && (versionText[position] == L'+' || versionText[position] == L'-')) {
        ++position;
    }
    const size_t integerEnd = SkipDigits(versionText, position);
    size_t mantissaDigits = integerEnd - position;
    size_t end = integerEnd;
    if (end < versionText.size() && versionText[end] == L'.') {
        const size_t fractionEnd = SkipDigits(versionText, end + 1);
        mantissaDigits += fractionEnd - (end + 1);
        end = fractionEnd;
    }
    // A lone sign or point is no number and gives 0, while "5." and ".5" pass.
    if (mantissaDigits == 0) {
        return 0;
    }
    if (end < versionText.size() && (versionText[end] == L'e' || versionText[end] == L'E')) {
        size_t exponent = end + 1;
        if (exponent < versionText.size() && (versionText[exponent] == L'+' || versionText[exponent] == L'-')) {
            ++exponent;
        }
        const size_t exponentEnd = SkipDigits(versionText, exponent);
        // A mark without digits stays outside the number: 1.05e+ is read as 1.05.
        if (exponentEnd > exponent) {
            end = exponentEnd;
        }
    }

    std::string number;
    number.reserve(end - start);
    bool negative = false;
    for (size_t i = start; i < end; ++i) {
        // from_chars takes no plus sign, so either sign is dropped here and applied after the
        // conversion.
        if (i == start && (versionText[i] == L'+' || versionText[i] == L'-')) {
            negative = versionText[i] == L'-';
            continue;
        }
        number.push_back(static_cast<char>(versionText[i]));
    }
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports overflow and underflow alike and leaves value untouched: 1e999 becomes
    // infinity and later INT_MAX, 1e-999 becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        value = DecimalMagnitude(number) > 0 ? HUGE_VAL : 0.0;
    }
    // Rounding matters since 2.01 * 100 is slightly below 201 in binary, and a plain cast would
    // give 200.
    const double hundredths = std::round((negative ? -value : value) * 100.0);
    // Converting a double outside int's range is undefined, so the limits are tested before the
    // cast.
    if (hundredths >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (hundredths <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(hundredths);
}
