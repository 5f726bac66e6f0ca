/* UintVector: std::vector< uint32_t >, with the search operations. */
#ifndef BF_UINT_VECTOR_I
#define BF_UINT_VECTOR_I

%include "Vector.swg"
BF_VECTOR_SEARCHABLE(unsigned int)
%template(UintVector) std::vector< uint32_t >;
#endif
