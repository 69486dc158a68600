#pragma once
// Memory peek and poke.
#include <QString>
#include <cstdint>

class TScopePort;

void TestPeekPoke(TScopePort& port);
// Hex text of count bytes at address; empty when peek does not work.
// Raises EConvertError when a standard reply is not a decimal number.
QString PeekHex(TScopePort& port, int64_t address, int count);
int PeekByte(TScopePort& port, int64_t address);
int PeekWord(TScopePort& port, int64_t address);
bool PokeHex(TScopePort& port, const QString& text);
bool PokeByte(TScopePort& port, int64_t number);
// The word of a standard peek reply (decimal text); EConvertError when it is not a number.
int StandardPeekWord(const QString& reply);
// The decimal command number of an extended peek: count byte over a 24-bit address.
uint32_t ExtPeekNumber(int64_t address, int count);
