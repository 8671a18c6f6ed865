"""Role names as the tests spell them, whichever AT-SPI release reads them.

A role is a constant of the library (`Atspi.Role`), the same number on the
accessibility bus in every release; its name is the release's own wording.
AT-SPI 2.52 renamed the push button's role: the name "push button" (Debian 12)
became "button" (Debian 13), the constant PUSH_BUTTON became BUTTON. The tests
go by the constant and keep one spelling for it."""

# The tests' spelling of each role whose name differs between releases, by the
# role's constant under each of its names (a release has one or both).
_SPELLINGS = {("BUTTON", "PUSH_BUTTON"): "push button"}


def role_name(acc):
    """The role of the accessible `acc` (an Atspi.Accessible, as pyatspi's
    objects are too), spelt as the tests spell it."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    role = acc.get_role()
    for constants, spelling in _SPELLINGS.items():
        if any(getattr(Atspi.Role, c, None) == role for c in constants):
            return spelling
    return acc.get_role_name()
