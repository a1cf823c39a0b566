/*
 * Compile-time constants that let sheet code name record types, BOF fields and format limits
 * instead of repeating numbers.
 */
#pragma once

#include <QtGlobal>

// BIFF8 record numbers and constants ([MS-XLS] 2.3, "Excel File Format" 5.x).
namespace cotacao::sheet::biff {

constexpr quint16 Formula = 0x0006;
constexpr quint16 Eof = 0x000A;
constexpr quint16 DateMode = 0x0022;
constexpr quint16 FilePass = 0x002F;
constexpr quint16 Font = 0x0031;
constexpr quint16 Continue = 0x003C;
constexpr quint16 Window1 = 0x003D;
constexpr quint16 CodePage = 0x0042;
constexpr quint16 BoundSheet = 0x0085;
constexpr quint16 MulRk = 0x00BD;
constexpr quint16 MulBlank = 0x00BE;
constexpr quint16 RString = 0x00D6;
constexpr quint16 Xf = 0x00E0;
constexpr quint16 Sst = 0x00FC;
constexpr quint16 LabelSst = 0x00FD;
constexpr quint16 ExtSst = 0x00FF;
constexpr quint16 Dimensions = 0x0200;
constexpr quint16 Blank = 0x0201;
constexpr quint16 Number = 0x0203;
constexpr quint16 Label = 0x0204;
constexpr quint16 BoolErr = 0x0205;
constexpr quint16 String = 0x0207;
constexpr quint16 Window2 = 0x023E;
constexpr quint16 Rk = 0x027E;
constexpr quint16 Style = 0x0293;
constexpr quint16 Format = 0x041E;
constexpr quint16 Bof = 0x0809;

// Older BOF numbers (BIFF2, BIFF3, BIFF4).
constexpr quint16 Bof2 = 0x0009;
constexpr quint16 Bof3 = 0x0209;
constexpr quint16 Bof4 = 0x0409;

// Value of a BOF record's version field; the two below are values of the type field that follows
// it.
constexpr quint16 Biff8Version = 0x0600;
constexpr quint16 BofGlobals = 0x0005;
constexpr quint16 BofWorksheet = 0x0010;

// Bytes of data in one record, without its 4-byte header; longer data goes on in Continue records.
constexpr int MaxRecordData = 8224;
// Row and column indexes start at 0, so the last valid ones are 65535 and 255.
constexpr int MaxRows = 65536;
constexpr int MaxColumns = 256;
// Characters, not bytes: as UTF-16 such a text takes 65534 bytes.
constexpr int MaxTextLength = 32767;

} // namespace cotacao::sheet::biff
