// ADO's interfaces as mingw-w64 declares them (adoint_backcompat.h: the ADO
// 2.x identifiers, with ADO_LONGPTR pointer-sized on Win64), and their
// identifiers (adoid.h). The stand-in implements these declarations and
// nothing of Korvane's own, so that a slot or an argument width that Korvane
// declares wrongly shows in the stand-in's call log instead of being shared.
//
// The header declares each coclass with a bare "Name;" line, which GCC
// refuses in C++. Each name is turned into a class declaration here, with the
// header's own typedef of it left out.
#pragma once
#include <windows.h>
#include <oleauto.h>

#define __Connection_FWD_DEFINED__
#define __Record_FWD_DEFINED__
#define __Stream_FWD_DEFINED__
#define __Command_FWD_DEFINED__
#define __Recordset_FWD_DEFINED__
#define __Parameter_FWD_DEFINED__
#define Connection class ADOConnection
#define Record class ADORecord
#define Stream class ADOStream
#define Command class ADOCommand
#define Recordset class ADORecordset
#define Parameter class ADOParameter
#include <adoint_backcompat.h>
#undef Connection
#undef Record
#undef Stream
#undef Command
#undef Recordset
#undef Parameter

#include <adoid.h>
