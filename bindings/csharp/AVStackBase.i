/* The AVStackBase binding module: media-stack configuration keys, media elements and buffers. */
%module(directors="1") AVStackBase
%include "BindingFrame.swg"
