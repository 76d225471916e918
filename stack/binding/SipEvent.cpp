/*
 * Defines the typed events' constructor and destructor where the session classes are complete,
 * since the event header only declares those classes. The explicit instantiations at the end emit
 * this code for the other sources to link against.
 */
#include "stack/binding/SipEvent.h"

#include "stack/binding/SipSession.h"

SipEvent::~SipEvent() = default;

template <typename Session, typename Type>
TypedSessionEvent<Session, Type>::TypedSessionEvent(short code, std::string phrase, Session* session,
                                                    std::unique_ptr<SipMessage> message, SipStack* stack, Type type,
                                                    std::unique_ptr<Session> incoming)
    : SipEvent(code, std::move(phrase), session, std::move(message), stack),
      type_(type),
      typed_(session),
      incoming_(std::move(incoming)) {}

// Deletes the incoming session if no receiver took it over, which is why Session must be a
// complete type here.
template <typename Session, typename Type>
TypedSessionEvent<Session, Type>::~TypedSessionEvent() = default;

template class TypedSessionEvent<RegistrationSession, tsip_register_event_type_t>;
template class TypedSessionEvent<MessagingSession, tsip_request_event_type_t>;
template class TypedSessionEvent<OptionsSession, tsip_request_event_type_t>;
template class TypedSessionEvent<InfoSession, tsip_request_event_type_t>;
template class TypedSessionEvent<SubscriptionSession, tsip_subscribe_event_type_t>;
template class TypedSessionEvent<PublicationSession, tsip_publish_event_type_t>;
