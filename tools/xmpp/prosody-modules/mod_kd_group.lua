-- The operator's "kd:group" leave notice: a client tells a room's owner that
-- it left the room with an IQ addressed to the owner's bare account. The
-- server answers it and hands a copy to the service component, which keeps
-- the room lists.
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;

local component = module:get_option_string("kd_group_component", "service.sip");

module:hook("iq-set/bare/kd:group:query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local copy = st.clone(stanza);
	copy.attr.to = component;
	copy.attr.from = module.host;
	-- A notice to oneself arrives without "to".
	copy.attr.owner = jid_bare(stanza.attr.to or stanza.attr.from);
	copy.attr.sender = stanza.attr.from;
	module:send(copy);
	origin.send(st.reply(stanza));
	return true;
end, 10);
