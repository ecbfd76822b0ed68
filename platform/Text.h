#pragma once
// Small text helpers shared by the wizard and the procedures.
#include <string>

// Replaces every occurrence of `from` in `text` by `to`, left to right, never rescanning
// replaced text. An empty `from` changes nothing.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
