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

}  // namespace

const std::vector<std::wstring>& fillTypeListTexts() {
    static const std::vector<std::wstring> texts = [] {
        std::vector<std::wstring> all;
        for (const FillTypeNames& names : fillTypeNames) all.emplace_back(names.listText);
        return all;
    }();
    return texts;
}

bool fillTypeFromText(const std::wstring& text, FillType& fillType) {
    for (const FillTypeNames& names : fillTypeNames) {
        if (text == names.listText) {
            fillType = names.fillType;
            return true;
        }
    }
    return false;
}

bool fillTypeFromName(const std::string& name, FillType& fillType) {
    for (const FillTypeNames& names : fillTypeNames) {
        if (name == names.name) {
            fillType = names.fillType;
            return true;
        }
    }
    return false;
}

const char* fillTypeName(FillType fillType) {
    for (const FillTypeNames& names : fillTypeNames) {
        if (names.fillType == fillType) return names.name;
    }
    return fillTypeNames[0].name;
}
