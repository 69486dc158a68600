#pragma once
// Memory peek and poke.
#include <QByteArray>
#include <QString>
#include <cstdint>

class ScopePort;

void TestPeekPoke(ScopePort& port);
// Hex text of count bytes at address; empty when peek does not work.
// Raises ConvertError when a standard reply is not a decimal number.
QString PeekHex(ScopePort& port, int64_t address, int count);
// The count bytes at address; empty when peek does not work. PeekHex is their hex text.
QByteArray PeekBytes(ScopePort& port, int64_t address, int count);
int PeekByte(ScopePort& port, int64_t address);
int PeekWord(ScopePort& port, int64_t address);
bool PokeHex(ScopePort& port, const QString& text);
bool PokeByte(ScopePort& port, int64_t number);
// The word of a standard peek reply (decimal text); ConvertError when it is not a number.
int StandardPeekWord(const QByteArray& reply);
// The decimal command number of an extended peek: count byte over a 24-bit address.
uint32_t ExtPeekNumber(int64_t address, int count);
