* Draws one time step of the variable of a descriptor as a shaded map with a
* colour bar and a title, and prints it into a PNG file. Headless:
*   grads -blc "run draw_field.gs DESCRIPTOR T PNG TITLE..."
* T is the time step (1 for the first); the title is every word after PNG.
* Says ERROR and GrADS's own text when a step fails.
function main(args)
  ctl = subwrd(args, 1)
  t = subwrd(args, 2)
  png = subwrd(args, 3)
  title = subwrd(args, 4)
  n = 5
  word = subwrd(args, n)
  while (word != '')
    title = title' 'word
    n = n + 1
    word = subwrd(args, n)
  endwhile

  'open 'ctl
  if (rc != 0)
    say 'ERROR open 'ctl
    say result
    'quit'
    return
  endif
  'q file'
  line = sublin(result, 7)
  name = subwrd(line, 1)

  'set t 't
  'set grads off'
  'set parea 1.0 10.0 1.5 7.6'
  'set mpdset hires'
  'set gxout shaded'
  'd 'name
  if (rc != 0)
    say 'ERROR d 'name' at t = 't
    say result
    'quit'
    return
  endif
  colourbar()
  'draw title 'title
  'printim 'png' x560 y420 white'
  if (rc != 0)
    say 'ERROR printim 'png
    say result
  endif
  'quit'

* A horizontal bar of the shades just drawn, below the plot, each box
* labelled with its lower bound.
function colourbar()
  'q shades'
  shades = result
  line = sublin(shades, 1)
  levels = subwrd(line, 5)
  'q gxinfo'
  line = sublin(result, 3)
  xlow = subwrd(line, 4)
  xhigh = subwrd(line, 6)
  line = sublin(result, 4)
  ylow = subwrd(line, 4)
  width = (xhigh - xlow) / levels
  top = ylow - 0.5
  bottom = top - 0.2
  'set string 1 tc 3'
  'set strsiz 0.12'
  i = 1
  while (i <= levels)
    line = sublin(shades, i + 1)
    x = xlow + (i - 1) * width
    'set line 'subwrd(line, 1)
    'draw recf 'x' 'bottom' 'x + width' 'top
    if (i > 1)
      'draw string 'x' 'bottom - 0.08' 'subwrd(line, 2)
    endif
    i = i + 1
  endwhile
  'set line 1'
  'draw rec 'xlow' 'bottom' 'xhigh' 'top
