#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text fields and the directory file hold single-byte text in the Windows-1252 code page.
namespace cotacao::data::windows1252 {

// One byte per character; a character outside the code page becomes '?'.
QByteArray encode(QStringView text);

// Every byte maps to one character (the five unassigned bytes to the C1 controls of the same code).
QString decode(QByteArrayView bytes);

// The character that a Windows-1252 byte stands for.
char16_t toUnicode(unsigned char byte);

// The byte for a character, or -1 when the code page has none.
int fromUnicode(char32_t codePoint);

bool isRepresentable(char32_t codePoint);

// The text as it survives a trip through the code page.
QString toRepresentable(QStringView text);

} // namespace cotacao::data::windows1252
