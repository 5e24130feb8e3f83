// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of a window definition that a Designer file states as dynamic properties of the form.
#ifndef PENNADEX_FORMS_FORMDEFINITION_H
#define PENNADEX_FORMS_FORMDEFINITION_H

class QWidget;

// Finishes a form after setupUi and after its non-visual components exist, from the form's dynamic properties:
// - "PixelsPerInch": the density the form was laid out for. Every font of the form and its children (and every
//   other QFont property of a child, such as a grid's title font) is given in points in the .ui; it becomes the pixel
//   size those points have at that density, so "8 points at 96" is 11 pixels on any screen.
// - "Left", "Top": the designed position of the outer window's top-left corner, in screen pixels.
// - "OuterSize": the size of the outer window, frame included, where the .ui geometry is the client area's.
// - "AutoSize" on a child: the child sizes itself to its content.
// - the non-visual components' settings ("TableLista.TableName" ...), through ApplyComponentSettings.
// Also makes the fonts the windows ask for by name fall back to freely licensed faces of the same kind.
void ApplyFormDefinition(QWidget* form);

// The outer (frame) height or width of a top-level form; the client area takes what the frame leaves. A frame the
// platform reports only later (when the window manager frames the window) is accounted for when it is reported, and
// the window is then put back at its designed position as well.
void SetOuterHeight(QWidget* form, int height);
void SetOuterWidth(QWidget* form, int width);

#endif
