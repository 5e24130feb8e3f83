# The Windows installer: written in a later step.
