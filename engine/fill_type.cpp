/*
 * Maps each fill pattern to its window list text and its command-line word through one table,
 * whose order is the list's order. Every lookup scans that table from the front and stops at the
 * first match.
 */
#include "engine/fill_type.h"

namespace {

struct FillTypeNames {
    FillType fillType;
    const wchar_t* listText;
    const char* name;
};

// In the window list's order.
constexpr FillTypeNames fillTypeNames[] = {
    {FillType::AllZero, L"ALL ZERO", "zero"},
    {FillType::Random, L"RANDOM", "random"},
    {FillType::AllOne, L"ALL ONE", "one"},
};

// The pattern of the first names that `matches`; false (and fillType untouched) for none.
template <typename Matches>
bool findFillType(Matches matches, FillType& fillType) {
    for (const FillTypeNames& names : fillTypeNames) {
        if (matches(names)) {
            fillType = names.fillType;
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<std::wstring>& fillTypeListTexts() {
    // Built from the table on the first call only, so every later call returns the same vector.
    static const std::vector<std::wstring> texts = [] {
        std::vector<std::wstring> all;
        for (const FillTypeNames& names : fillTypeNames) all.emplace_back(names.listText);
        return all;
    }();
    return texts;
}

bool fillTypeFromText(const std::wstring& text, FillType& fillType) {
    // The comparison is exact and case-sensitive, so "all zero" matches nothing.
    return findFillType([&text](const FillTypeNames& names) { return text == names.listText; },
                        fillType);
}

bool fillTypeFromName(const std::string& name, FillType& fillType) {
    return findFillType([&name](const FillTypeNames& names) { return name == names.name; },
                        fillType);
}

const char* fillTypeName(FillType fillType) {
    for (const FillTypeNames& names : fillTypeNames) {
        if (names.fillType == fillType) return names.name;
    }
    // A value missing from the table gets the first entry's word, "zero", rather than null.
    return fillTypeNames[0].name;
}
