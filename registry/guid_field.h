// The GUID text of a binary column: each byte of the field's value as two upper-case hexadecimal
// digits, in stored order, with nothing between. Three components offer it under the name
// GetGUIDField with different failure results; these are the three copies. The recordset is
// reached by member name at run time (Fields, then Item, then Value), so any object with those
// members serves. Library tarn_guid_field; Ferrow compiles its copy in from here.
#pragma once

#include "common/runtime/variant.h"

namespace tarn::registry {

// TarnRegistry's copy: the value taken as an array of bytes; on any failure the number of the
// run-time error as decimal text (for example "3265" for a field the recordset does not have).
runtime::Variant guidFieldTarnRegistry(const runtime::Variant& rs,
                                       const runtime::Variant& szFieldName);

// Brantel's copy: the value taken unchanged and indexed element by element (a byte array, or an
// array whose elements are whole numbers); on any failure the error number as decimal text.
runtime::Variant guidFieldBrantel(const runtime::Variant& rs, const runtime::Variant& szFieldName);

// Ferrow's copy: the value taken as an array of elements of any type, each converted like a byte;
// the empty text on any failure.
runtime::Variant guidFieldFerrow(runtime::Variant rs, const runtime::Variant& szFieldName);

}  // namespace tarn::registry
