// Internals of the deflate decoder that its own tests reach: the switch
// that runs the decoder on its careful path alone.
#pragma once

// When set, every symbol is decoded and every stored byte fetched one input
// byte at a time, exactly when its bits are needed: the decoder the fast
// path must be indistinguishable from.  Off in the module.
extern bool gInflateCarefulOnly;
