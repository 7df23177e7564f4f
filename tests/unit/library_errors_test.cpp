// The DLL's stand-ins for the library's throw helpers keep each helper's
// meaning, and the plug-in's own failures keep their text.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "toolkit/failure.h"
#include "update/data_line.h"

extern "C" {
// Declared with C linkage under the wrapped mangled names of the standard library's throw helpers,
// so the test calls the replacement helpers directly.
void __wrap__ZSt17__throw_bad_allocv();
void __wrap__ZSt28__throw_bad_array_new_lengthv();
void __wrap__ZSt19__throw_logic_errorPKc(const char*);
void __wrap__ZSt20__throw_domain_errorPKc(const char*);
void __wrap__ZSt24__throw_invalid_argumentPKc(const char*);
void __wrap__ZSt20__throw_length_errorPKc(const char*);
void __wrap__ZSt20__throw_out_of_rangePKc(const char*);
void __wrap__ZSt24__throw_out_of_range_fmtPKcz(const char*, ...);
void __wrap__ZSt21__throw_runtime_errorPKc(const char*);
void __wrap__ZSt19__throw_range_errorPKc(const char*);
void __wrap__ZSt22__throw_overflow_errorPKc(const char*);
void __wrap__ZSt23__throw_underflow_errorPKc(const char*);
}

namespace {

// What a catch site sees of a thrown error.
struct Seen {
    std::string family;  // "bad_alloc", "logic", "runtime" or "other"
    std::string kind;    // the most derived kind
    std::string text;
};

// A pointer dynamic_cast yields null on a mismatch instead of throwing, so catch_it can probe
// derived kinds after catching by a base.
template <class Kind>
bool is(const std::exception& e) {
    return dynamic_cast<const Kind*>(&e) != nullptr;
}

// bad_alloc is caught first and always reports empty text; within each family the first matching
// derived kind names it, else the base name; anything outside these, such as toolkit::Failure, is
// "other".
Seen catch_it(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const std::bad_alloc& e) {
        return {"bad_alloc", is<std::bad_array_new_length>(e) ? "bad_array_new_length" : "bad_alloc", ""};
    } catch (const toolkit::LogicError& e) {
        const char* kind = is<toolkit::LengthError>(e)       ? "length"
                           : is<toolkit::OutOfRange>(e)      ? "out_of_range"
                           : is<toolkit::InvalidArgument>(e) ? "invalid_argument"
                           : is<toolkit::DomainError>(e)     ? "domain"
                                                             : "logic";
        return {"logic", kind, e.what()};
    } catch (const toolkit::RuntimeError& e) {
        const char* kind = is<toolkit::RangeError>(e)       ? "range"
                           : is<toolkit::OverflowError>(e)  ? "overflow"
                           : is<toolkit::UnderflowError>(e) ? "underflow"
                                                            : "runtime";
        return {"runtime", kind, e.what()};
    } catch (...) {
        return {"other", "", ""};
    }
    // Reached only if raise returns without throwing; "none" matches no expected family, so a
    // helper that returns fails its case.
    return {"none", "", ""};
}

// The formatted out-of-range helper keeps its format string unexpanded as its text, and a null
// logic message becomes empty text rather than a fault.
TEST(LibraryErrors, EachHelperKeepsItsMeaning) {
    struct Case {
        std::function<void()> raise;
        const char* family;
        const char* kind;
        const char* text;
    };
    const Case cases[] = {
        {[] { __wrap__ZSt17__throw_bad_allocv(); }, "bad_alloc", "bad_alloc", ""},
        {[] { __wrap__ZSt28__throw_bad_array_new_lengthv(); }, "bad_alloc", "bad_array_new_length", ""},
        {[] { __wrap__ZSt20__throw_length_errorPKc("basic_string::_M_create"); }, "logic", "length",
         "basic_string::_M_create"},
        {[] { __wrap__ZSt20__throw_out_of_rangePKc("vector::at"); }, "logic", "out_of_range", "vector::at"},
        {[] { __wrap__ZSt24__throw_out_of_range_fmtPKcz("%s: __pos (which is %zu)", "basic_string::at", 7); },
         "logic", "out_of_range", "%s: __pos (which is %zu)"},
        {[] { __wrap__ZSt24__throw_invalid_argumentPKc("stoi"); }, "logic", "invalid_argument", "stoi"},
        {[] { __wrap__ZSt20__throw_domain_errorPKc("d"); }, "logic", "domain", "d"},
        {[] { __wrap__ZSt19__throw_logic_errorPKc("basic_string: construction from null is not valid"); }, "logic",
         "logic", "basic_string: construction from null is not valid"},
        {[] { __wrap__ZSt21__throw_runtime_errorPKc("r"); }, "runtime", "runtime", "r"},
        {[] { __wrap__ZSt19__throw_range_errorPKc("wstring_convert"); }, "runtime", "range", "wstring_convert"},
        {[] { __wrap__ZSt22__throw_overflow_errorPKc("bitset"); }, "runtime", "overflow", "bitset"},
        {[] { __wrap__ZSt23__throw_underflow_errorPKc("u"); }, "runtime", "underflow", "u"},
        {[] { __wrap__ZSt19__throw_logic_errorPKc(nullptr); }, "logic", "logic", ""},
    };
    for (const Case& c : cases) {
        const Seen seen = catch_it(c.raise);
        EXPECT_EQ(seen.family, c.family) << c.text;
        EXPECT_EQ(seen.kind, c.kind) << c.text;
        EXPECT_EQ(seen.text, c.text) << c.text;
    }
}

// catch_it sees a Failure as "other", so it derives from neither LogicError nor RuntimeError, yet
// it is still a std::exception whose what() returns the text it was built with.
TEST(LibraryErrors, PluginFailureCarriesItsText) {
    const Seen seen = catch_it([] { throw toolkit::Failure("Struttura della tabella t non adatta"); });
    EXPECT_EQ(seen.family, "other");
    try {
        throw toolkit::Failure(std::string("'x' is not a valid integer value"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
    }
}

// Zeros pad the magnitude to digits, and the sign sits outside the width: -5 with 3 gives "-005".
// A value wider than digits, or digits of 0 or below, is printed as is, and INT64_MIN prints all
// of its digits.
TEST(Decimal, DigitsPaddingAndSign) {
    struct Case {
        std::int64_t value;
        int digits;
        const char* text;
    };
    for (const Case& c : {Case{0, 1, "0"}, Case{7, 2, "07"}, Case{59, 2, "59"}, Case{123, 2, "123"},
                          Case{2026, 4, "2026"}, Case{987, 4, "0987"}, Case{0, 4, "0000"}, Case{-5, 1, "-5"},
                          Case{-5, 3, "-005"}, Case{INT64_MAX, 1, "9223372036854775807"},
                          Case{INT64_MIN, 1, "-9223372036854775808"}, Case{42, 0, "42"}, Case{42, -3, "42"}}) {
        EXPECT_EQ(tn::decimal(c.value, c.digits), c.text) << c.value << " " << c.digits;
    }
}

}  // namespace
