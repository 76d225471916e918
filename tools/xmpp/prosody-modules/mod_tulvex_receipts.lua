-- The operator's server receipt: a message a client sends with the
-- "jabber:x:event" request (every room message carries it) is answered, as
-- the server takes it, with a "jabber:x:sevent" "sent" naming the message's
-- id: the sender's entry moves from "Sending..." to "Sent". Room members
-- send no delivery receipts, so without it a room message never leaves
-- "Sending...".
local st = require "util.stanza";

local function receipt(event)
	local origin, stanza = event.origin, event.stanza;
	if not origin or origin.type ~= "c2s" then return; end
	local id = stanza.attr.id;
	local kind = stanza.attr.type;
	if not id or (kind ~= "groupchat" and kind ~= "chat") then return; end
	if not stanza:get_child("x", "jabber:x:event") then return; end
	origin.send(st.message({ from = module.host, id = id }):tag("x", { xmlns = "jabber:x:sevent" }):tag("sent"));
end

module:hook("pre-message/bare", receipt, 1);
module:hook("pre-message/full", receipt, 1);
