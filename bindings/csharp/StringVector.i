/* StringVector: std::vector< std::string >, with the search operations (exact, case-sensitive). */
#ifndef BF_STRING_VECTOR_I
#define BF_STRING_VECTOR_I

%include "Vector.swg"
BF_VECTOR_SEARCHABLE(std::string)
%template(StringVector) std::vector< std::string >;
#endif
