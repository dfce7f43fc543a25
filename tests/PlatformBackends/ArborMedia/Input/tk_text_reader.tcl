# A Tk window that reads what is typed into it, as a Tk application does (Tk
# translates each key press as it reads it from the X server). Once it has
# the keyboard focus it prints "window <id>", the window the keys go to once
# it is given the focus; each Return ends a line of the text typed, printed
# as it was received.
#
# usage: wish tk_text_reader.tcl
wm title . "tk_text_reader"
wm geometry . 300x100+40+40
fconfigure stdout -encoding utf-8
set line ""
bind . <KeyPress> {
    if {"%K" eq "Return"} {
        puts $line
        flush stdout
        set line ""
    } elseif {"%A" ne "" && "%A" ne "{}"} {
        append line %A
    }
}
tkwait visibility .
focus -force .
update
puts "window [winfo id .]"
flush stdout
