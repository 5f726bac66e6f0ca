/* The Input binding module: input contexts and sources, input media buffers, HID classes. */
%module(directors="1") Input
%include "BindingFrame.swg"
