/* IntVector: std::vector< int >, with the search operations. */
#ifndef BF_INT_VECTOR_I
#define BF_INT_VECTOR_I

%include "Vector.swg"
BF_VECTOR_SEARCHABLE(int)
%template(IntVector) std::vector< int >;
#endif
