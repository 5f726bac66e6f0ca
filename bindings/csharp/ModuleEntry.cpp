// The module does no work of its own when it is loaded: only static
// initialisation runs (registrations, start stamps, constants).
