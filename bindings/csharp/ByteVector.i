/* ByteVector: std::vector< uint8_t >, with the search operations. */
#ifndef BF_BYTE_VECTOR_I
#define BF_BYTE_VECTOR_I
#define BF_SWIG_BYTE_VECTOR_DECLARED

%include "Vector.swg"
BF_VECTOR_SEARCHABLE(unsigned char)
%template(ByteVector) std::vector< uint8_t >;
#endif
