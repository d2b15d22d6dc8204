// The fill patterns and their names: the window's list texts and the command line's words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FillType : std::int32_t { AllZero = 0, Random = 1, AllOne = 2 };

// The window's list texts, in the list's order: "ALL ZERO", "RANDOM", "ALL ONE".
const std::vector<std::wstring>& fillTypeListTexts();

// The pattern chosen by a list text, compared exactly; false (and fillType untouched)
// for any other text.
bool fillTypeFromText(const std::wstring& text, FillType& fillType);

// The command line's words: "zero", "one", "random".
bool fillTypeFromName(const std::string& name, FillType& fillType);
const char* fillTypeName(FillType fillType);
