/* WStringVector: std::vector< std::wstring >, without search operations. */
#ifndef BF_WSTRING_VECTOR_I
#define BF_WSTRING_VECTOR_I

%include "Vector.swg"
%template(WStringVector) std::vector< std::wstring >;
#endif
