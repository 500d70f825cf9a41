# Hardening flags for optimised builds (filled in by the packaging work).
